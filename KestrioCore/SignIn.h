#pragma once
// The app key and the browser sign-in: the form of a key, the web console that belongs to an API
// base, and the console link through which a key made on this machine is attached to the
// signed-in account. The key itself never goes into the link, only its hash.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrio {

// Whether the whole text is an app key: the key prefix and 64 lower-case hexadecimal digits.
// Nothing is trimmed.
bool isAppKey(std::string_view text);

// The outcome of starting a sign-in.
struct SignInLink {
    std::string key;  // the new app key, made here; never put into the link
    std::string url;  // the console link to open in the browser
    std::string code; // six characters the person compares with the code the console shows
    bool operator==(const SignInLink&) const = default;
};

namespace SignIn {

// Build settings shared with the console and the service.
extern const std::string_view keyPrefix;            // three characters
extern const std::string_view productionConsole;    // HTTPS origin of the production web console
extern const std::string_view apiPreviewPrefix;     // host prefix of preview step services, ends in "."
extern const std::string_view consolePreviewPrefix; // host prefix of preview consoles, ends in "."

// Fills every byte of its argument.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// Fills every byte from the system's secure random source; there is no fallback.
void secureRandom(std::span<std::uint8_t> bytes);

// The override when there is one; else the preview console on the matching host when `api` is
// a preview step service (same scheme, user, port, query and fragment; no path and never a
// password); else the production console.
std::string consoleBase(std::string_view api, const std::optional<std::string>& override);

// A new key and the console link that registers its hash: `console` with "/mac/link" appended to
// its path and the query items h (the key's hash), c (the key's last four characters), n
// (`label`) and t (`now` in whole seconds since 1970, truncated toward zero). Throws
// std::invalid_argument when `console` is not an absolute URL with a host.
SignInLink start(std::string_view console, std::string_view label, std::chrono::system_clock::time_point now,
                 const RandomSource& random = secureRandom);

// Lower-case hexadecimal SHA-256 of the UTF-8 bytes: 64 characters.
std::string hash(std::string_view text);

// The code the console shows for a hash made by hash(): its first six characters in upper case.
std::string code(std::string_view ofHash);

// "Mac, signed in " and the date (yyyy-MM-dd) in the machine's current time zone.
std::string label(std::chrono::system_clock::time_point date = std::chrono::system_clock::now());

} // namespace SignIn
} // namespace kestrio

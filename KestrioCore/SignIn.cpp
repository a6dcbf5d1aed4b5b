/*
 * Makes an app key on this machine and the console link that registers it. The console base comes
 * from consoleBase; start then draws random bytes, spells them as a key, hashes the key's text and
 * puts the hash into the link's query. The short code is cut from that same hash, so it can be
 * compared without showing the key. The build settings are checked while compiling, and the
 * functions share no changing state.
 */
#include "KestrioCore/SignIn.h"

#include "KestrioCore/Crypto.h"
#include "KestrioCore/Url.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <time.h>

#ifndef KESTRIO_KEY_PREFIX
#error "KESTRIO_KEY_PREFIX is a build setting (see KestrioCore/CMakeLists.txt)"
#endif

namespace kestrio {

namespace {

constexpr bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isLowerHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

constexpr bool isValidKeyPrefix(std::string_view prefix) {
    return prefix.size() == 3 && std::all_of(prefix.begin(), prefix.end(), [](char c) {
               return isAsciiAlpha(c) || isDigit(c) || c == '_' || c == '-';
           });
}

// The closing full stop makes the prefix end at a label boundary, so a host that merely begins
// with the same letters does not match. Requiring more than one character rules out a lone ".".
constexpr bool isValidHostPrefix(std::string_view prefix) {
    return prefix.size() > 1 && prefix.ends_with('.');
}

static_assert(isValidKeyPrefix(KESTRIO_KEY_PREFIX), "the key prefix is three letters, digits, '_' or '-'");
static_assert(isValidHostPrefix(KESTRIO_API_PREVIEW_PREFIX), "a preview prefix ends in a full stop");
static_assert(isValidHostPrefix(KESTRIO_CONSOLE_PREVIEW_PREFIX), "a preview prefix ends in a full stop");
static_assert(std::string_view(KESTRIO_PRODUCTION_CONSOLE).starts_with("https://"),
              "the production console is an HTTPS origin");

// Two digits for each of the 32 random bytes that start draws; isAppKey expects the same number.
constexpr std::size_t keyDigits = 64;

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty: it would match at every step and the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        // High half first: 0xA7 becomes "a7".
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

} // namespace

bool isAppKey(std::string_view text) {
    // The length is tested first, which keeps the iterator offset below within the text.
    // Upper-case digits are refused, since the hash covers the exact characters.
    return text.size() == SignIn::keyPrefix.size() + keyDigits && text.starts_with(SignIn::keyPrefix) &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(SignIn::keyPrefix.size()), text.end(),
                       isLowerHexDigit);
}

namespace SignIn {

// Constant initialisation makes these readable from other files' static initialisers, whatever
// order those run in.
constinit const std::string_view keyPrefix = KESTRIO_KEY_PREFIX;
constinit const std::string_view productionConsole = KESTRIO_PRODUCTION_CONSOLE;
constinit const std::string_view apiPreviewPrefix = KESTRIO_API_PREVIEW_PREFIX;
constinit const std::string_view consolePreviewPrefix = KESTRIO_CONSOLE_PREVIEW_PREFIX;

void secureRandom(std::span<std::uint8_t> bytes) {
    Crypto::randomBytes(bytes);
}

std::string consoleBase(std::string_view api, const std::optional<std::string>& override) {
    // An override is returned unparsed; start throws later if it has no host.
    if (override)
        return *override;
    auto url = Url::parse(api);
    // The host as written, percent-encoded: "api-preview%2Eexample" is not a preview host.
    if (!url || !url->host || url->host->empty() || !url->host->starts_with(apiPreviewPrefix))
        return std::string(productionConsole);

    url->host = replacingAll(*url->host, apiPreviewPrefix, consolePreviewPrefix);
    url->path.clear();
    // The link is opened in a browser and lands in its history: the API's user goes along, its
    // password does not.
    if (url->userinfo) {
        // "user:secret" becomes "user", and a text without a colon stays whole. ":secret" leaves
        // nothing, and the reset then keeps text() from writing a lone "@".
        url->userinfo = url->userinfo->substr(0, url->userinfo->find(':'));
        if (url->userinfo->empty())
            url->userinfo.reset();
    }
    // The fields were edited directly and text() checks nothing, so the result is parsed again
    // before it is used.
    auto text = url->text();
    if (!Url::parse(text))
        return std::string(productionConsole);
    return text;
}

SignInLink start(std::string_view console, std::string_view label, std::chrono::system_clock::time_point now,
                 const RandomSource& random) {
    auto url = Url::parse(console);
    if (!url || !url->host || url->host->empty())
        throw std::invalid_argument("the console base is not an absolute URL with a host");

    std::array<std::uint8_t, keyDigits / 2> bytes{};
    random(bytes);
    const auto key = std::string(keyPrefix) + hex(bytes);
    const auto h = hash(key);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

    // Exactly one slash joins the two: "" gives "/mac/link" and "/base/" gives "/base/mac/link".
    url->path += url->path.ends_with('/') ? "mac/link" : "/mac/link";
    // Replaces any query the console base had; its fragment stays. Only the label needs encoding,
    // as the other values consist of unreserved characters.
    url->query = "h=" + h + "&c=" + key.substr(key.size() - 4) + "&n=" + Url::queryEncoded(label) +
                 "&t=" + std::to_string(seconds);
    return SignInLink{.key = key, .url = url->text(), .code = code(h)};
}

std::string hash(std::string_view text) {
    return hex(Crypto::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

// A hash beginning "3fa9c1" gives "3FA9C1". Only ASCII letters change, independent of the locale,
// and a text shorter than six characters is used whole.
std::string code(std::string_view ofHash) {
    std::string out(ofHash.substr(0, 6));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return out;
}

std::string label(std::chrono::system_clock::time_point date) {
    // The day the instant falls on, also before 1970 (to_time_t would truncate toward zero).
    const auto seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count());
    // Re-read the zone each time, so a change of the system's time zone is seen.
    tzset();
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        throw std::runtime_error("the date cannot be expressed in the local time zone");
    std::array<char, 32> day{};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025-01.
    std::snprintf(day.data(), day.size(), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return "Mac, signed in " + std::string(day.data());
}

} // namespace SignIn
} // namespace kestrio

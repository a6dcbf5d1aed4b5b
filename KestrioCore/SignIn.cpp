#include "KestrioCore/SignIn.h"

#include "KestrioCore/Crypto.h"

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
constexpr bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isLowerHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

constexpr bool isValidKeyPrefix(std::string_view prefix) {
    return prefix.size() == 3 && std::all_of(prefix.begin(), prefix.end(), [](char c) {
               return isAsciiAlpha(c) || isDigit(c) || c == '_' || c == '-';
           });
}

constexpr bool isValidHostPrefix(std::string_view prefix) {
    return prefix.size() > 1 && prefix.ends_with('.');
}

static_assert(isValidKeyPrefix(KESTRIO_KEY_PREFIX), "the key prefix is three letters, digits, '_' or '-'");
static_assert(isValidHostPrefix(KESTRIO_API_PREVIEW_PREFIX), "a preview prefix ends in a full stop");
static_assert(isValidHostPrefix(KESTRIO_CONSOLE_PREVIEW_PREFIX), "a preview prefix ends in a full stop");
static_assert(std::string_view(KESTRIO_PRODUCTION_CONSOLE).starts_with("https://"),
              "the production console is an HTTPS origin");

constexpr std::size_t keyDigits = 64;

// RFC 3986 character classes.
constexpr bool isUnreserved(char c) {
    return isAsciiAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
constexpr bool isSubDelim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}

// Whether every character is allowed by `allowed` or is part of a well-formed %XX triplet.
template <class Allowed>
bool isEncodedText(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool isPathText(std::string_view text) {
    return isEncodedText(
        text, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; });
}
bool isQueryText(std::string_view text) {
    return isEncodedText(text, [](char c) {
        return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
    });
}

// RFC 3986 IPv4address: four decimal octets without leading zeros.
bool isIpv4(std::string_view text) {
    int parts = 0;
    std::size_t begin = 0;
    while (true) {
        const auto end = std::min(text.find('.', begin), text.size());
        const auto part = text.substr(begin, end - begin);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return false;
        int value = 0;
        for (const char c : part) {
            if (!isDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        ++parts;
        if (end == text.size())
            break;
        begin = end + 1;
    }
    return parts == 4;
}

// RFC 3986 IPv6address: eight groups of 1-4 hex digits, the last two optionally as IPv4, with at
// most one "::" standing for one or more groups of zeros.
bool isIpv6(std::string_view text) {
    const auto elision = text.find("::");
    if (elision != std::string_view::npos && text.find("::", elision + 1) != std::string_view::npos)
        return false;

    // The groups on one side of the elision (or of the whole address); -1 when malformed.
    const auto countGroups = [](std::string_view side, bool mayEndInIpv4) {
        if (side.empty())
            return 0;
        int groups = 0;
        std::size_t begin = 0;
        while (true) {
            const auto end = std::min(side.find(':', begin), side.size());
            const auto group = side.substr(begin, end - begin);
            if (end == side.size() && mayEndInIpv4 && group.find('.') != std::string_view::npos)
                return isIpv4(group) ? groups + 2 : -1;
            if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit))
                return -1;
            ++groups;
            if (end == side.size())
                return groups;
            begin = end + 1;
        }
    };

    if (elision == std::string_view::npos)
        return countGroups(text, true) == 8;
    const int before = countGroups(text.substr(0, elision), false);
    const int after = countGroups(text.substr(elision + 2), true);
    return before >= 0 && after >= 0 && before + after <= 7;
}

bool isIpLiteral(std::string_view host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return false;
    const auto inner = host.substr(1, host.size() - 2);
    if (!inner.empty() && (inner[0] == 'v' || inner[0] == 'V')) {
        const auto dot = inner.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == inner.size())
            return false;
        const auto version = inner.substr(1, dot - 1);
        const auto rest = inner.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), isHexDigit) &&
               std::all_of(rest.begin(), rest.end(),
                           [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
    }
    return isIpv6(inner);
}

// An absolute URI (RFC 3986 section 3) split into its components, each in its percent-encoded
// form as written. Only what this file needs: no resolution and no normalisation.
struct Url {
    std::string scheme;
    std::optional<std::string> userinfo;
    std::optional<std::string> host; // with the brackets of an IP literal; absent without authority
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<Url> parse(std::string_view text) {
        Url url;
        const auto colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(text[0]))
            return std::nullopt;
        url.scheme = text.substr(0, colon);
        if (!std::all_of(url.scheme.begin(), url.scheme.end(), [](char c) {
                return isAsciiAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
            }))
            return std::nullopt;
        auto rest = text.substr(colon + 1);

        if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
            url.fragment = rest.substr(hash + 1);
            rest = rest.substr(0, hash);
        }
        if (const auto question = rest.find('?'); question != std::string_view::npos) {
            url.query = rest.substr(question + 1);
            rest = rest.substr(0, question);
        }
        if (rest.starts_with("//")) {
            rest.remove_prefix(2);
            const auto slash = std::min(rest.find('/'), rest.size());
            if (!url.setAuthority(rest.substr(0, slash)))
                return std::nullopt;
            rest.remove_prefix(slash);
        }
        url.path = rest;

        if (!isPathText(url.path) || (url.query && !isQueryText(*url.query)) ||
            (url.fragment && !isQueryText(*url.fragment)))
            return std::nullopt;
        return url;
    }

    std::string text() const {
        std::string out = scheme + ":";
        if (host) {
            out += "//";
            if (userinfo)
                out += *userinfo + "@";
            out += *host;
            if (port)
                out += ":" + *port;
        }
        out += path;
        if (query)
            out += "?" + *query;
        if (fragment)
            out += "#" + *fragment;
        return out;
    }

private:
    bool setAuthority(std::string_view authority) {
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (!isEncodedText(*userinfo,
                               [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
                return false;
        }
        std::size_t hostEnd;
        if (authority.starts_with('[')) {
            hostEnd = authority.find(']');
            if (hostEnd == std::string_view::npos)
                return false;
            ++hostEnd;
            if (!isIpLiteral(authority.substr(0, hostEnd)))
                return false;
        } else {
            hostEnd = std::min(authority.find(':'), authority.size());
            // A reg-name; IPv4 addresses are a subset of its syntax.
            if (!isEncodedText(authority.substr(0, hostEnd),
                               [](char c) { return isUnreserved(c) || isSubDelim(c); }))
                return false;
        }
        host = authority.substr(0, hostEnd);
        authority.remove_prefix(hostEnd);
        if (authority.empty())
            return true;
        if (authority[0] != ':')
            return false;
        port = authority.substr(1);
        return std::all_of(port->begin(), port->end(), isDigit);
    }
};

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

// Everything but the unreserved characters, so that "&", "=", "+" and spaces in a value reach
// the console as they were.
std::string queryEncoded(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        if (isUnreserved(c)) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

} // namespace

bool isAppKey(std::string_view text) {
    return text.size() == SignIn::keyPrefix.size() + keyDigits && text.starts_with(SignIn::keyPrefix) &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(SignIn::keyPrefix.size()), text.end(),
                       isLowerHexDigit);
}

namespace SignIn {

constinit const std::string_view keyPrefix = KESTRIO_KEY_PREFIX;
constinit const std::string_view productionConsole = KESTRIO_PRODUCTION_CONSOLE;
constinit const std::string_view apiPreviewPrefix = KESTRIO_API_PREVIEW_PREFIX;
constinit const std::string_view consolePreviewPrefix = KESTRIO_CONSOLE_PREVIEW_PREFIX;

void secureRandom(std::span<std::uint8_t> bytes) {
    Crypto::randomBytes(bytes);
}

std::string consoleBase(std::string_view api, const std::optional<std::string>& override) {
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
        url->userinfo = url->userinfo->substr(0, url->userinfo->find(':'));
        if (url->userinfo->empty())
            url->userinfo.reset();
    }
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

    url->path += url->path.ends_with('/') ? "mac/link" : "/mac/link";
    url->query = "h=" + h + "&c=" + key.substr(key.size() - 4) + "&n=" + queryEncoded(label) +
                 "&t=" + std::to_string(seconds);
    return SignInLink{.key = key, .url = url->text(), .code = code(h)};
}

std::string hash(std::string_view text) {
    return hex(Crypto::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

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
    std::snprintf(day.data(), day.size(), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return "Mac, signed in " + std::string(day.data());
}

} // namespace SignIn
} // namespace kestrio

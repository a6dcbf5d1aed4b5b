/*
 * Splits an absolute URL into its parts, checks each part against the characters its place allows,
 * and joins the parts again. Parts are kept in their encoded form, so text() writes back what
 * parse read, and decoding is a separate step for the caller. parse cuts off the fragment, then
 * the query, then the authority, which setAuthority divides into userinfo, host and port; what
 * remains is the path. The order matters because each delimiter may appear as plain text in a
 * later part.
 */
#include "KestrioCore/Url.h"

#include <algorithm>

namespace kestrio {

namespace {

constexpr bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Accepts both letter cases, as percent triplets and IPv6 groups may use either.
constexpr bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
            // Both digits must exist: in "%2F" the index i + 2 is 2 and inside the text, while
            // "%2" ends too early and fails.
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
// Serves for the query and the fragment alike. A raw "#" is not allowed, so a second one in a URL
// makes parse fail.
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
        // An empty part catches doubled, leading and trailing dots. The limit of three characters
        // also keeps value at 999 or less before the range check.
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
    // The second search starts one character after the first match, so ":::" is caught as two
    // overlapping elisions.
    if (elision != std::string_view::npos && text.find("::", elision + 1) != std::string_view::npos)
        return false;

    // The groups on one side of the elision (or of the whole address); -1 when malformed.
    const auto countGroups = [](std::string_view side, bool mayEndInIpv4) {
        // An empty side is valid next to an elision, as in "::1". For a wholly empty address the 0
        // fails the comparison with 8.
        if (side.empty())
            return 0;
        int groups = 0;
        std::size_t begin = 0;
        while (true) {
            const auto end = std::min(side.find(':', begin), side.size());
            const auto group = side.substr(begin, end - begin);
            if (end == side.size() && mayEndInIpv4 && group.find('.') != std::string_view::npos)
                return isIpv4(group) ? groups + 2 : -1;
            // The empty check rejects a lone colon at either end, such as "1:".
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
    // At most 7, because the elision itself must stand for at least one group.
    return before >= 0 && after >= 0 && before + after <= 7;
}

bool isIpLiteral(std::string_view host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return false;
    const auto inner = host.substr(1, host.size() - 2);
    // The other bracketed form: "v", at least one hexadecimal digit, a dot and at least one more
    // character. In "[v1.x]" the dot is at index 2 of the inner text; an index below 2 would mean
    // no version digits.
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

} // namespace

// Gives nothing for text without a scheme, so relative references are refused. A URL without "//"
// is accepted and has no host: "mailto:a@b" has the path "a@b".
std::optional<Url> Url::parse(std::string_view text) {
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

    // The fragment goes first because it may contain "?": in "x:p#a?b" the whole "a?b" is fragment
    // and there is no query.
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
        // The query and fragment are already gone, so only "/" or the end of the text can close
        // the authority. The slash stays in rest and becomes the start of the path.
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

std::string Url::text() const {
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

// Leaves exactly one slash at the joint: path "/a//" with "/mac/link" gives "/a/mac/link". Query
// and fragment are kept. The added text is not checked or encoded, so it must already be valid
// path text.
Url Url::appendingPath(std::string_view more) const {
    Url url = *this;
    while (url.path.ends_with('/'))
        url.path.pop_back();
    while (more.starts_with('/'))
        more.remove_prefix(1);
    url.path += "/";
    url.path += more;
    return url;
}

// Everything but the unreserved characters, so that "&", "=", "+" and spaces in a value reach
// the console as they were.
std::string Url::queryEncoded(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        if (isUnreserved(c)) {
            out.push_back(c);
        } else {
            // char may be signed; without the cast a byte above 127 could give a negative index
            // into digits. Text is encoded byte by byte, so the two UTF-8 bytes of "é" become
            // "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

// Gives nothing when a "%" lacks its two hexadecimal digits. The result is raw bytes, which need
// not be valid UTF-8.
std::optional<std::string> Url::percentDecoded(std::string_view text, Plus plus) {
    // Setting bit 0x20 turns an upper-case letter into lower case, so "F" and "f" both give 15.
    // Valid only for characters that passed isHexDigit.
    const auto value = [](char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return std::nullopt;
            // For "%2F" this is 2 * 16 + 15 = 47, the slash. The decoded byte is not looked at
            // again, so "%2B" stays a plus even when a literal plus means a space.
            out.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(plus == Plus::space && text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// Fills in fields as it goes, so after false the object is half set; parse then discards it.
bool Url::setAuthority(std::string_view authority) {
    // Splits at the first "@". A second one would fall into the host, where no form allows it, so
    // the URL is refused.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (!isEncodedText(*userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
            return false;
    }
    std::size_t hostEnd;
    // A bracketed host contains colons of its own, so its end is the closing bracket; searching
    // for ":" would cut the address apart.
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
    // The brackets of an IP literal stay part of the host, which text() and isLoopback rely on.
    host = authority.substr(0, hostEnd);
    authority.remove_prefix(hostEnd);
    if (authority.empty())
        return true;
    if (authority[0] != ':')
        return false;
    // The port stays text. An empty one, as in "host:", passes and is written back with its colon.
    port = authority.substr(1);
    return std::all_of(port->begin(), port->end(), isDigit);
}

// Judges by the spelling of the host alone and resolves no names.
bool Url::isLoopback() const {
    if (!host)
        return false;
    const std::string_view name = *host;
    if (name == "localhost" || name == "[::1]")
        return true;
    if (!name.starts_with("127."))
        return false;
    // Digits and exactly three dots are required, so a name such as "127.example.com" does not
    // count as loopback.
    int dots = 0;
    for (const char c : name) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

} // namespace kestrio

#pragma once
// Absolute URLs (RFC 3986) split into their components, each kept percent-encoded as written:
// strict parsing, no resolution and no normalisation.

#include <optional>
#include <string>
#include <string_view>

namespace kestrio {

struct Url {
    std::string scheme;
    std::optional<std::string> userinfo;
    std::optional<std::string> host; // with the brackets of an IP literal; absent without authority
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<Url> parse(std::string_view text);
    std::string text() const;

    // This URL with `path` ("/v1/...") appended as further path components, so a base that
    // carries a path prefix keeps it.
    Url appendingPath(std::string_view path) const;

    // Whether the host is a loopback address: 127.0.0.0/8 written as four numbers, [::1] or localhost.
    bool isLoopback() const;

    // A query value with everything but the unreserved characters percent-encoded.
    static std::string queryEncoded(std::string_view value);

    enum class Plus { kept, space };
    // `text` with its %XX escapes decoded (and, for a form body, plus signs as spaces); nothing
    // for a broken escape. The bytes are not checked for UTF-8.
    static std::optional<std::string> percentDecoded(std::string_view text, Plus plus = Plus::kept);

    bool operator==(const Url&) const = default;

private:
    bool setAuthority(std::string_view authority);
};

} // namespace kestrio

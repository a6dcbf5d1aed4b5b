/*
 * Turns a bundle manifest into the bytes to be signed and into JSON, and reads that JSON back.
 * Parsing goes from cheap to costly: length and nesting, then JSON syntax, then the top-level
 * fields, then each entry. parse() does not check the signature; that is done over
 * canonicalBytes() of its result. Entries have one order and digests one spelling, so the same
 * content gives the same signed bytes.
 */
#include "Kestrio/Updater/BundleManifest.h"

#include "KestrioCore/Crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <span>

namespace kestrio {

namespace {

using Json = nlohmann::json;

constexpr std::size_t maxDepth = 3; // object > files array > entry object

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// Accepts lowercase digits only, as hex() writes them, so a digest has one spelling. Two digits
// build each byte: for "1f" it holds 1 first, then 1 << 4 | 15 = 31.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fromHex(std::string_view text) {
    if (text.size() != N * 2)
        return std::nullopt;
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N * 2; ++i) {
        const char c = text[i];
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else
            return std::nullopt;
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | value);
    }
    return bytes;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fromBase64(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const auto bytes = Crypto::base64Decode(value.get_ref<const std::string&>());
    if (!bytes || bytes->size() != N)
        return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// nlohmann's parser recurses per nesting level: a deep text is refused before it gets there.
bool shallow(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside strings do not count as nesting, and the character after a backslash is
        // skipped so that an escaped quote does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth)
                return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool validUtf8(std::string_view text) {
    // dump() throws on a string that is not UTF-8, so its text is thrown away and only the
    // exception matters.
    try {
        (void)Json(std::string(text)).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

// An equal count with each wanted name present leaves no room for an extra field, provided the
// names in keys differ.
bool exactKeys(const Json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

} // namespace

bool BundleManifest::validPath(std::string_view path) {
    if (path.empty() || path.size() > maxPath || !validUtf8(path))
        return false;
    if (std::any_of(path.begin(), path.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }))
        return false;
    std::size_t begin = 0;
    // The bound is <= so that the empty component after a trailing slash is seen: for "a/" begin
    // reaches 2, the size, and the path is refused. A leading slash gives an empty first
    // component.
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const auto component = path.substr(begin, end - begin);
        if (component.empty() || component == "." || component == "..")
            return false;
        begin = end + 1;
    }
    return true;
}

bool BundleManifest::validMode(std::uint32_t mode) {
    // 0644 passes; 0666 fails on the write bit for others, and 04755 on the set-user-id bit.
    return (mode & ~0777u) == 0 && (mode & 0002u) == 0;
}

// The signature stays out, since it is made over this text. Signing and verifying both rebuild it,
// so a change of layout here invalidates existing signatures. A 5-byte program gives a line with
// 0755, 5, the digest, 11 and bin/kestrio.
std::string BundleManifest::canonicalBytes() const {
    std::string bytes =
        "kestrio-bundle-manifest 1\nsigner " + hex(signer) + "\nfiles " + std::to_string(files.size()) + "\n";
    for (const auto& file : files) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
        bytes += mode;
        bytes += ' ' + std::to_string(file.size) + ' ' + hex(file.sha256) + ' ' +
                 std::to_string(file.path.size()) + ' ' + file.path + '\n';
    }
    return bytes;
}

// The mode is a decimal JSON number here, so 0644 appears as 420, unlike the octal in
// canonicalBytes().
std::string BundleManifest::json() const {
    Json list = Json::array();
    for (const auto& file : files)
        list.push_back(Json{
            {"path", file.path}, {"mode", file.mode}, {"size", file.size}, {"sha256", hex(file.sha256)}});
    const Json record{{"files", std::move(list)},
                      {"signer", Crypto::base64Encode(signer)},
                      {"signature", Crypto::base64Encode(signature)}};
    return record.dump(1) + "\n";
}

std::optional<BundleManifest> BundleManifest::parse(std::string_view text) {
    if (text.size() > maxText || !shallow(text))
        return std::nullopt;
    Json record;
    try {
        record = Json::parse(text);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!exactKeys(record, {"files", "signer", "signature"}))
        return std::nullopt;
    BundleManifest manifest;
    const auto signer = fromBase64<32>(record["signer"]);
    const auto signature = fromBase64<64>(record["signature"]);
    const Json& list = record["files"];
    if (!signer || !signature || !list.is_array() || list.size() > maxFiles)
        return std::nullopt;
    manifest.signer = *signer;
    manifest.signature = *signature;
    manifest.files.reserve(list.size());
    for (const Json& entry : list) {
        if (!exactKeys(entry, {"path", "mode", "size", "sha256"}))
            return std::nullopt;
        const Json& path = entry["path"];
        const Json& mode = entry["mode"];
        const Json& size = entry["size"];
        const Json& sha = entry["sha256"];
        // The unsigned test turns away negative numbers and fractions before get() could convert
        // them.
        if (!path.is_string() || !mode.is_number_unsigned() || !size.is_number_unsigned() || !sha.is_string())
            return std::nullopt;
        const auto& pathText = path.get_ref<const std::string&>();
        const auto modeValue = mode.get<std::uint64_t>();
        const auto digest = fromHex<32>(sha.get_ref<const std::string&>());
        // The 64-bit mode is bounded before the cast: 4294967716 would otherwise shrink to 420,
        // which is 0644. The manifest cannot list itself, because its digest would depend on its
        // own content.
        if (!validPath(pathText) || pathText == fileName || modeValue > 0777 ||
            !validMode(static_cast<std::uint32_t>(modeValue)) || !digest)
            return std::nullopt;
        // Strictly rising order also lets verify() walk this list beside an equally sorted scan.
        if (!manifest.files.empty() && !(manifest.files.back().path < pathText))
            return std::nullopt; // unsorted or repeated
        manifest.files.push_back(
            {pathText, static_cast<std::uint32_t>(modeValue), size.get<std::uint64_t>(), *digest});
    }
    return manifest;
}

} // namespace kestrio

/*
 * Reads a backend variable and words the reasons for not honouring it; the reasons that repeat a
 * given value share one quoting helper.
 */
#include "Kestrio/Platform/BackendSetting.h"

#include <cstdio>
#include <cstdlib>

namespace kestrio::BackendSetting {

namespace {

// The value as it was given, quoted, with control bytes spelled out so the line stays one line.
std::string quoted(std::string_view value) {
    std::string text = "\"";
    for (const char c : value) {
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative, count as below 0x20
        // and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped too, so an escape in the output cannot be mistaken
        // for the value's own text: a"b becomes "a\x22b".
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string assignment(std::string_view variable, std::string_view value) {
    return std::string(variable) + "=" + quoted(value);
}

} // namespace

std::optional<std::string> read(const char* variable) {
    const char* value = std::getenv(variable);
    // Copied, since a later change to the environment may invalidate getenv's pointer; an empty
    // value stays distinct from an unset one.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool sessionDefault(std::optional<std::string_view> setting) {
    return !setting || setting->empty();
}

UnavailableReason turnedOff(std::string_view variable) {
    return {UnavailableReason::Kind::turnedOff, std::string(variable) + "=none"};
}

UnavailableReason refused(std::string_view variable, std::string_view value, std::string_view accepted) {
    return {UnavailableReason::Kind::badSetting,
            assignment(variable, value) + " names no backend (" + std::string(accepted) + ")"};
}

UnavailableReason unusable(std::string_view variable, std::string_view value, std::string_view why) {
    return {UnavailableReason::Kind::badSetting, assignment(variable, value) + ": " + std::string(why)};
}

} // namespace kestrio::BackendSetting

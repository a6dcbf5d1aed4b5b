/*
 * Judges the bodies and headers of HTTP requests and builds the JSON answers and log lines that go
 * with them. Each violation function returns the first broken rule as a sentence, or nothing when
 * the request passes, and invalidRequest turns such a sentence into a 400 answer. Bodies and
 * scripts go through one depth-limited parser before anything walks them. Scripted answers come
 * from parseScript, which throws on a bad script, and defaultAnswer supplies a fixed answer for
 * each endpoint. The functions keep no state between calls.
 */
#include "tools/stepd/StepService.h"

#include "KestrioCore/Crypto.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>

namespace kestrio::stepd {

namespace {

// Replaces credential header values and every appKey value in what requestLine writes.
const std::string redactedText = "<redacted>";

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
// Spelled out as ranges rather than std::isalpha, so the result does not depend on the C locale
// and a negative char is no problem.
bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiAlnum(char c) {
    return isAsciiAlpha(c) || (c >= '0' && c <= '9');
}

// 8-4-4-4-12 lower-case hexadecimal digits, the form the guide loop writes.
bool isLowerUuid(std::string_view text) {
    // With the length fixed first, the four hyphen positions below are certain to exist.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isLowerHex(text[i]))
            return false;
    }
    return true;
}

// The shape of a BCP 47 tag: a language subtag of letters, then subtags of letters and digits,
// each of one to eight characters. "en_US" (the POSIX form) is refused.
bool isLanguageTag(std::string_view text) {
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        // Without a further hyphen, find gives npos and min turns it into the end of the text. For
        // "en-US" the ends are 2 and then 5, which is the size, so the loop stops there. For "en-"
        // the second subtag starts at the size and comes out empty, so the tag is refused.
        const std::size_t end = std::min(text.find('-', start), text.size());
        const std::string_view subtag = text.substr(start, end - start);
        if (subtag.empty() || subtag.size() > 8)
            return false;
        // The first subtag needs at least two letters, so a tag such as "x-abc" is refused, while
        // later subtags may be a single letter or digit.
        const bool valid = index == 0 ? subtag.size() >= 2 && std::ranges::all_of(subtag, isAsciiAlpha)
                                      : std::ranges::all_of(subtag, isAsciiAlnum);
        if (!valid)
            return false;
        if (end == text.size())
            return true;
        start = end + 1;
        ++index;
    }
}

// Empty text counts as blank too, because the search then also finds nothing.
bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Looks only at the three leading bytes; the rest of the image is not decoded. The size test must
// come first, since shorter data has no third byte.
bool isJpeg(const Bytes& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::string indexed(const char* key, std::size_t index) {
    return std::string(key) + "[" + std::to_string(index) + "]";
}

// Writes the text as a JSON string, so quotes and line breaks inside a client's value are escaped
// in the message.
std::string inQuotes(std::string_view text) {
    return jsonText(Json(std::string(text)));
}

// Far more than the records need; deeper nesting is how a hostile peer exhausts the stack.
constexpr int maxDepth = 64;

// Absent when the text is not JSON or nests too deeply.
std::optional<Json> parsed(std::string_view text) {
    try {
        return parseJson(text, maxDepth);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// One message for both causes, because parsed returns the same empty result for either.
const std::string unreadable =
    "body is not JSON, or nests deeper than " + std::to_string(maxDepth) + " levels";

std::optional<std::string> elementsViolation(const std::vector<DesktopElement>& elements) {
    if (elements.empty())
        return "elements is an empty list (it is left out when there are none)";
    // Maps each ref to the index where it first appeared. The keys are views into the elements,
    // which must outlive the map.
    std::map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        if (element.ref.empty())
            return indexed("elements", i) + ".ref is empty";
        // emplace leaves an existing entry alone, so the message points back to the first use:
        // refs "a", "b", "a" give "elements[2].ref repeats elements[0].ref". A width or height of
        // zero passes the check below.
        if (auto [at, fresh] = seen.emplace(element.ref, i); !fresh)
            return indexed("elements", i) + ".ref repeats " + indexed("elements", at->second) + ".ref";
        if (element.box.width < 0 || element.box.height < 0)
            return indexed("elements", i) + ".box has a negative size";
    }
    return std::nullopt;
}

std::optional<std::string> speechViolation(const DesktopStepRequest& request) {
    static const std::set<std::string, std::less<>> known = {"answer", "speech", "speech-stream"};
    std::set<std::string_view> seen;
    // The conditional makes a temporary list in both cases, and the reference keeps it alive to
    // the end of the function. The views in `seen` point into that list. An absent list is treated
    // like an empty one.
    const auto& features = request.features ? *request.features : std::vector<std::string>{};
    for (const auto& feature : features) {
        if (!known.contains(feature))
            return "features has an unknown entry " + inQuotes(feature);
        if (!seen.insert(feature).second)
            return "features repeats " + inQuotes(feature);
    }
    // These tests run after the loop because features may come in any order. "speech" and
    // speechLanguage must appear together or not at all, and "speech-stream" is only accepted on
    // top of "speech".
    const bool speech = seen.contains("speech");
    if (seen.contains("speech-stream") && !speech)
        return "features has \"speech-stream\" without \"speech\"";
    if (speech && !request.speechLanguage)
        return "features ask for speech but speechLanguage is absent";
    if (request.speechLanguage && !speech)
        return "speechLanguage is given but features do not ask for speech";
    if (request.speechLanguage && !isLanguageTag(*request.speechLanguage))
        return "speechLanguage is not a BCP 47 language tag";
    return std::nullopt;
}

// Replaces appKey at any depth and whatever its type, without descending into the old value. The
// recursion is bounded because requestLine passes only JSON that the depth-limited parser
// accepted.
void redact(Json& json) {
    if (json.is_object()) {
        for (auto& [key, value] : json.items()) {
            if (key == "appKey")
                value = redactedText;
            else
                redact(value);
        }
    } else if (json.is_array()) {
        for (auto& value : json)
            redact(value);
    }
}

// The match is exact, so names must arrive in lower case.
bool isCredentialHeader(std::string_view name) {
    return name == "authorization" || name == "proxy-authorization" || name == "cookie";
}

} // namespace

// The order of the checks decides which message the client gets when several rules are broken.
// Decoding settles the shape first, and the tests after it judge the values.
std::optional<std::string> stepRequestViolation(std::string_view body) {
    const auto read = parsed(body);
    if (!read)
        return unreadable;
    const Json& json = *read;
    if (!json.is_object())
        return "body is not a JSON object";
    DesktopStepRequest request;
    try {
        request = fromJson<DesktopStepRequest>(json);
    } catch (const DecodingError& error) {
        return std::string("body is not a step request: ") + error.what();
    }
    if (request.appKey.empty())
        return "appKey is empty";
    if (!isLowerUuid(request.guideId))
        return "guideId is not a lower-case UUID";
    if (isBlank(request.goal))
        return "goal is empty";
    if (request.locale && !isLanguageTag(*request.locale))
        return "locale is not a BCP 47 language tag";
    if (request.app.name.empty())
        return "app.name is empty";
    if (request.window.width <= 0)
        return "window.width is not positive";
    if (request.window.height <= 0)
        return "window.height is not positive";
    if (request.screenshot.empty())
        return "screenshot is empty";
    // The image is decoded only to be checked; the result is dropped on return.
    const auto jpeg = Crypto::base64Decode(request.screenshot);
    if (!jpeg)
        return "screenshot is not standard Base64";
    if (!isJpeg(*jpeg))
        return "screenshot is not a JPEG";
    // A missing list is fine, but a list that is present must have at least one element.
    if (request.elements)
        if (auto violation = elementsViolation(*request.elements))
            return violation;
    // Read from the raw JSON rather than the decoded request. A "next" that is null counts as
    // absent.
    const Json& history = json["history"];
    for (std::size_t i = 0; i < history.size(); ++i) {
        const Json& step = history[i]["step"];
        if (auto next = step.find("next"); next != step.end() && !next->is_null())
            return indexed("history", i) + ".step carries next (a look-ahead is never sent back)";
    }
    return speechViolation(request);
}

// Checks only that appKey is there and is a string, with null counting as missing; whether the key
// is a valid one is not judged here.
std::optional<std::string> keyRequestViolation(std::string_view body) {
    const auto read = parsed(body);
    if (!read)
        return unreadable;
    if (!read->is_object())
        return "body is not a JSON object";
    auto key = read->find("appKey");
    if (key == read->end() || key->is_null())
        return "appKey is missing";
    if (!key->is_string())
        return "appKey is not a string";
    return std::nullopt;
}

std::optional<std::string> postHeadersViolation(const Headers& headers) {
    auto type = headers.find("content-type");
    if (type == headers.end())
        return "content-type is missing";
    // A media type is case-insensitive and may carry parameters such as a charset.
    std::string media = type->second.substr(0, type->second.find(';'));
    // Removes blanks left before the semicolon: "Application/JSON ; charset=utf-8" becomes
    // "Application/JSON" and then lower case. If only blanks remain, npos + 1 is 0, so everything
    // is erased and the comparison fails.
    media.erase(media.find_last_not_of(" \t") + 1);
    // The unsigned char parameter matters, as std::tolower is undefined for negative values.
    std::ranges::transform(media, media.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (media != "application/json")
        return "content-type is not application/json";
    for (const auto& [name, value] : headers)
        if (isCredentialHeader(name))
            return "header " + name + " is sent (the app key travels only in the body)";
    return std::nullopt;
}

// Stricter than the check for posts: even content-type is refused. The message gives the name of
// the header but not its value.
std::optional<std::string> getRequestViolation(const Headers& headers, std::string_view body) {
    for (const auto& [name, value] : headers)
        if (isCredentialHeader(name) || name == "x-kestrio-eval-model" || name == "content-type")
            return "header " + name + " is sent (the latest-release query carries none)";
    if (!body.empty())
        return "a body is sent (the latest-release query carries none)";
    return std::nullopt;
}

std::string errorBody(std::string_view code, std::string_view message) {
    Json detail = Json::object();
    detail["code"] = std::string(code);
    detail["message"] = std::string(message);
    Json body = Json::object();
    body["error"] = std::move(detail);
    return jsonText(body);
}

// One bad entry rejects the whole script, with its zero-based index in the message. An empty array
// gives an empty list, and keys left out keep the defaults of Answer.
std::vector<Answer> parseScript(std::string_view text) {
    const auto script = parsed(text);
    if (!script)
        throw ScriptError("the script is not JSON");
    if (!script->is_array())
        throw ScriptError("the script is not a JSON array of answers");
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < script->size(); ++i) {
        const Json& entry = (*script)[i];
        const std::string where = "answer " + std::to_string(i) + ": ";
        if (!entry.is_object())
            throw ScriptError(where + "not an object");
        Answer answer;
        // Flags are needed because an empty "lines" or "body" leaves answer.body empty, yet giving
        // both keys is still an error.
        bool hasLines = false;
        bool hasBody = false;
        for (const auto& [key, value] : entry.items()) {
            if (key == "status") {
                // The range is tested on 64 bits before the value is narrowed to int, so a huge
                // number is refused instead of wrapping into range. A number written as 200.0 is
                // not an integer and is refused too.
                if (!value.is_number_integer() || value.get<std::int64_t>() < 200 ||
                    value.get<std::int64_t>() > 599)
                    throw ScriptError(where + "status is not an integer from 200 to 599");
                answer.status = value.get<int>();
            } else if (key == "contentType") {
                if (!value.is_string())
                    throw ScriptError(where + "contentType is not a string");
                answer.contentType = value.get<std::string>();
            } else if (key == "lines") {
                if (!value.is_array())
                    throw ScriptError(where + "lines is not an array");
                // A string goes out as it stands, without quotes, so a script can send a line that
                // is not JSON; other values are serialized. Each line gets its own line feed.
                for (const auto& line : value)
                    answer.body += (line.is_string() ? line.get<std::string>() : jsonText(line)) + "\n";
                hasLines = true;
            } else if (key == "delayMs") {
                if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
                    value.get<std::int64_t>() > 60'000)
                    throw ScriptError(where + "delayMs is not an integer from 0 to 60000");
                answer.delayMs = value.get<int>();
            } else if (key == "speechDelayMs") {
                if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
                    value.get<std::int64_t>() > 60'000)
                    throw ScriptError(where + "speechDelayMs is not an integer from 0 to 60000");
                answer.speechDelayMs = value.get<int>();
            } else if (key == "body") {
                if (!value.is_string())
                    throw ScriptError(where + "body is not a string");
                answer.body = value.get<std::string>();
                hasBody = true;
            } else {
                throw ScriptError(where + "unknown key " + inQuotes(key));
            }
        }
        if (hasLines && hasBody)
            throw ScriptError(where + "has both lines and body");
        // Tested after all keys are read, since status may follow the body. An empty "lines"
        // passes with 204, but one empty string in it already makes a line feed and fails.
        if (answer.status == 204 && !answer.body.empty())
            throw ScriptError(where + "a 204 answer has no body");
        answers.push_back(std::move(answer));
    }
    return answers;
}

Answer defaultAnswer(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::step: {
        Json first = Json::object();
        first["step"] = toJson(DesktopStep::done("You're all set."));
        return {200, "application/json", jsonText(first) + "\n"};
    }
    case Endpoint::key:
        return {200, "application/json", "{}\n"};
    case Endpoint::latest:
        return {204, "", ""};
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

Answer invalidRequest(std::string_view violation) {
    return {400, "application/json", errorBody("invalid_request", violation)};
}

// Builds one JSON object per request, with credentials replaced before the text is made. An empty
// body adds neither "body" nor "bodyBytes".
std::string requestLine(std::string_view method, std::string_view path, const Headers& headers,
                        std::string_view body) {
    Json line = Json::object();
    line["method"] = std::string(method);
    line["path"] = std::string(path);
    Json names = Json::object();
    for (const auto& [name, value] : headers)
        names[name] = isCredentialHeader(name) ? redactedText : value;
    line["headers"] = std::move(names);
    if (!body.empty()) {
        if (auto json = parsed(body)) {
            redact(*json);
            line["body"] = std::move(*json);
        } else {
            // A body that cannot be parsed cannot be searched for an appKey, so only its size is
            // written: "not json" gives 8.
            line["bodyBytes"] = body.size();
        }
    }
    return jsonText(line);
}

} // namespace kestrio::stepd

/*
 * Converts step requests, steps and their parts to and from JSON, and matches a look-ahead against
 * the elements on screen. Decoding runs from the outer record inwards: each fromJson first checks
 * for an object, then reads its keys through the small helpers, and any problem surfaces as a
 * DecodingError. Encoding mirrors this with toJson and leaves absent optionals out. parseJson()
 * and jsonText() are the steps between text and the Json value. LookAhead::find() picks the
 * element a preview names, and confirms() tells whether the real step points at that same element.
 */
#include "KestrioCore/DesktopStep.h"

#include "KestrioCore/UnicodeText.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrio {

namespace {

// ---- reading ----

[[noreturn]] void fail(const std::string& description) {
    // The helpers below report through here, so callers have one exception type to catch for a bad
    // value.
    throw DecodingError(description);
}

const Json& object(const Json& json) {
    // Checked before any key is read; otherwise a list or a number would be reported as an object
    // with a missing key.
    if (!json.is_object())
        fail("expected an object");
    return json;
}

// The value at `key`, or nullptr when it is missing or null (both mean absent).
const Json* find(const Json& json, const char* key) {
    auto it = json.find(key);
    // Treating null as missing lets a required key with a null value fail in need() and an
    // optional one come out empty.
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json& need(const Json& json, const char* key) {
    if (const Json* value = find(json, key))
        return *value;
    fail(std::string("missing key ") + key);
}

[[noreturn]] void mistyped(const char* key, const char* type) {
    fail(std::string("key ") + key + " is not " + type);
}

std::string readString(const Json& value, const char* key) {
    if (!value.is_string())
        mistyped(key, "a string");
    return value.get<std::string>();
}

double readDouble(const Json& value, const char* key) {
    if (!value.is_number())
        mistyped(key, "a number");
    return value.get<double>();
}

int readInt(const Json& value, const char* key) {
    // The order matters: is_number_integer() is also true for unsigned values. The parser stores 5
    // as unsigned and -5 as signed, so the second branch serves the negatives. 3000000000 is above
    // the int maximum of 2147483647 and falls through to the error, as does 1.0, which is a
    // floating-point value.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
    }
    mistyped(key, "an integer in range");
}

bool readBool(const Json& value, const char* key) {
    if (!value.is_boolean())
        mistyped(key, "a boolean");
    return value.get<bool>();
}

std::vector<std::string> readStrings(const Json& value, const char* key) {
    if (!value.is_array())
        mistyped(key, "an array");
    std::vector<std::string> out;
    out.reserve(value.size());
    // One item of another type refuses the whole list, and the error names the list's key.
    for (const auto& item : value)
        out.push_back(readString(item, key));
    return out;
}

template <class T>
std::vector<T> readRecords(const Json& value, const char* key) {
    if (!value.is_array())
        mistyped(key, "an array");
    std::vector<T> out;
    out.reserve(value.size());
    // An error thrown by one record ends the whole list; no partial result is returned.
    for (const auto& item : value)
        out.push_back(fromJson<T>(item));
    return out;
}

std::string needString(const Json& json, const char* key) {
    return readString(need(json, key), key);
}

std::optional<std::string> optionalString(const Json& json, const char* key) {
    // Only a missing or null value is absent. A value of the wrong type still throws, so optional
    // does not mean lenient.
    if (const Json* value = find(json, key))
        return readString(*value, key);
    return std::nullopt;
}

std::optional<bool> optionalBool(const Json& json, const char* key) {
    if (const Json* value = find(json, key))
        return readBool(*value, key);
    return std::nullopt;
}

template <class T>
std::optional<T> optionalRecord(const Json& json, const char* key) {
    if (const Json* value = find(json, key))
        return fromJson<T>(*value);
    return std::nullopt;
}

// ---- writing ----

void put(Json& json, const char* key, const std::optional<std::string>& value) {
    // An absent value leaves the key out instead of writing null.
    if (value)
        json[key] = *value;
}

void put(Json& json, const char* key, const std::optional<bool>& value) {
    // Tests whether a value is present, not whether it is true: a present false is written as
    // false.
    if (value)
        json[key] = *value;
}

template <class T>
void putRecord(Json& json, const char* key, const std::optional<T>& value) {
    if (value)
        json[key] = toJson(*value);
}

template <class T>
Json records(const std::vector<T>& values) {
    // Starts as an array so that an empty list is written as [] and not as null, which the decoder
    // would take for absent.
    Json array = Json::array();
    for (const auto& value : values)
        array.push_back(toJson(value));
    return array;
}

} // namespace

// ---- LookAhead ----

std::string LookAhead::plain(std::string_view text) {
    using UnicodeText::Trim;
    std::string result = UnicodeText::lowercased(UnicodeText::trimmed(text, Trim::whitespaceAndNewlines));
    static constexpr std::string_view ellipsis = "\u2026";
    if (result.ends_with(ellipsis)) {
        result.resize(result.size() - ellipsis.size());
        result = UnicodeText::trimmed(result, Trim::whitespace);
    }
    // Runs after the single-character ellipsis is gone, so a name ending in three dots and then
    // that character loses both.
    if (result.ends_with("...")) {
        result.resize(result.size() - 3);
        result = UnicodeText::trimmed(result, Trim::whitespace);
    }
    return result;
}

std::optional<DesktopElement> LookAhead::find(const std::vector<DesktopElement>& elements) const {
    const std::string key = plain(name);
    // A name of nothing but spaces or an ellipsis has no key; it would otherwise match each
    // unnamed element.
    if (key.empty())
        return std::nullopt;
    const DesktopElement* match = nullptr;
    for (const auto& element : elements) {
        // A missing state, or a state that does not mention disabled, counts as enabled.
        const bool disabled = element.state && element.state->disabled.value_or(false);
        if (disabled || plain(element.name) != key)
            continue;
        // Two enabled elements with the same name are ambiguous, so neither is chosen. A disabled
        // twin does not count: with one "Save" disabled and one enabled, the enabled one is
        // returned.
        if (match)
            return std::nullopt;
        match = &element;
    }
    if (!match)
        return std::nullopt;
    return *match;
}

bool LookAhead::confirms(const DesktopStep& step, const DesktopElement& element) {
    const PointStep* point = step.as<PointStep>();
    // Only a point step that expects a click can confirm. Other step kinds and other expected
    // actions answer false.
    if (!point || point->expect.type != "click")
        return false;
    // A ref decides alone, whether it matches or not; the position is used only when there is no
    // ref.
    if (point->ref)
        return *point->ref == element.ref;
    if (!point->at)
        return false;
    // Compares the centre of the step's box with the element's box, edges included. A box at x 10,
    // y 10 with width 20 and height 10 has its centre at 20, 15, which still lies in an element
    // from 0, 0 to 20, 20.
    const double cx = point->at->x + point->at->width * 0.5;
    const double cy = point->at->y + point->at->height * 0.5;
    const Box& box = element.box;
    return box.x <= cx && cx <= box.x + box.width && box.y <= cy && cy <= box.y + box.height;
}

const std::vector<std::string>& DesktopStepRequest::defaultFeatures() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> features{"answer"};
    return features;
}

// ---- encoding ----

Json toJson(const Box& box) {
    // JSON has no NaN or infinity and the library would write null for them, which the decoder
    // reads as a missing key. Throwing here stops such a box before it is sent.
    for (double v : {box.x, box.y, box.width, box.height})
        if (!std::isfinite(v))
            throw EncodingError("a box number is not finite");
    return Json{{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
}

Json toJson(const ElementState& state) {
    // Starts as an object so that a state with no flag set is written as {}. A null would be read
    // back as no state at all.
    Json json = Json::object();
    put(json, "checked", state.checked);
    put(json, "selected", state.selected);
    put(json, "disabled", state.disabled);
    put(json, "expanded", state.expanded);
    return json;
}

Json toJson(const DesktopElement& element) {
    Json json{{"ref", element.ref}, {"role", element.role}, {"name", element.name}};
    putRecord(json, "state", element.state);
    put(json, "context", element.context);
    // The box is required, so a number that is not finite makes the whole element, and the request
    // around it, fail to encode.
    json["box"] = toJson(element.box);
    return json;
}

Json toJson(const DesktopApp& app) {
    Json json{{"name", app.name}, {"bundleId", app.bundleId}};
    put(json, "version", app.version);
    return json;
}

Json toJson(const DesktopWindow& window) {
    return Json{{"title", window.title}, {"width", window.width}, {"height", window.height}};
}

Json toJson(const ExpectedAction& action) {
    Json json{{"type", action.type}};
    put(json, "hint", action.hint);
    put(json, "option", action.option);
    return json;
}

Json toJson(const LookAhead& lookAhead) {
    return Json{{"name", lookAhead.name}, {"sign", lookAhead.sign}};
}

Json toJson(const DesktopStep& step) {
    Json json;
    // Each kind writes its own tag, which fromJson<DesktopStep> uses to choose the branch. The
    // look-ahead of a point is not written, so a step read back from this JSON has none.
    if (const auto* point = step.as<PointStep>()) {
        json = Json{{"kind", "point"}, {"sign", point->sign}, {"expect", toJson(point->expect)}};
        put(json, "ref", point->ref);
        putRecord(json, "at", point->at);
    } else if (const auto* answer = step.as<DesktopStep::Answer>()) {
        json = Json{{"kind", "answer"}, {"message", answer->message}};
        put(json, "ref", answer->ref);
        putRecord(json, "at", answer->at);
    } else if (const auto* ask = step.as<DesktopStep::Ask>()) {
        json = Json{{"kind", "ask"}, {"question", ask->question}};
        // An empty list of choices is written as [], which stays distinct from no choices.
        if (ask->choices)
            json["choices"] = *ask->choices;
    } else if (const auto* done = step.as<DesktopStep::Done>()) {
        json = Json{{"kind", "done"}, {"message", done->message}};
    } else if (const auto* giveUp = step.as<DesktopStep::GiveUp>()) {
        json = Json{{"kind", "give_up"}, {"reason", giveUp->reason}, {"message", giveUp->message}};
    }
    return json;
}

Json toJson(const DesktopOutcome& outcome) {
    // The first three outcomes are tested in turn and what remains is written as wrong_target. An
    // outcome added to the variant needs its own test above that last return.
    if (const auto* answered = std::get_if<DesktopOutcome::Answered>(&outcome.value))
        return Json{{"type", "answered"}, {"answer", answered->text}};
    if (std::holds_alternative<DesktopOutcome::Done>(outcome.value))
        return Json{{"type", "done"}};
    if (std::holds_alternative<DesktopOutcome::OtherAction>(outcome.value))
        return Json{{"type", "other_action"}};
    return Json{{"type", "wrong_target"}};
}

Json toJson(const DesktopHistoryEntry& entry) {
    return Json{{"step", toJson(entry.step)},
                {"outcome", toJson(entry.outcome)},
                {"app", entry.app},
                {"window", entry.window}};
}

Json toJson(const DesktopStepRequest& request) {
    Json json{{"appKey", request.appKey}, {"guideId", request.guideId}, {"goal", request.goal}};
    put(json, "locale", request.locale);
    json["app"] = toJson(request.app);
    json["window"] = toJson(request.window);
    json["screenshot"] = request.screenshot;
    // No elements and an empty list differ: the first leaves the key out, the second writes [].
    // The history below is written even when empty, because the decoder requires it.
    if (request.elements)
        json["elements"] = records(*request.elements);
    json["history"] = records(request.history);
    if (request.features)
        json["features"] = *request.features;
    put(json, "speechLanguage", request.speechLanguage);
    return json;
}

// ---- decoding ----

template <>
Box fromJson<Box>(const Json& json) {
    object(json);
    // Braces evaluate their items from left to right, so the first bad key in this order is the
    // one reported.
    return Box{readDouble(need(json, "x"), "x"), readDouble(need(json, "y"), "y"),
               readDouble(need(json, "width"), "width"), readDouble(need(json, "height"), "height")};
}

template <>
ElementState fromJson<ElementState>(const Json& json) {
    object(json);
    // An empty object is valid and gives four absent flags.
    return ElementState{optionalBool(json, "checked"), optionalBool(json, "selected"),
                        optionalBool(json, "disabled"), optionalBool(json, "expanded")};
}

template <>
DesktopElement fromJson<DesktopElement>(const Json& json) {
    object(json);
    DesktopElement element;
    element.ref = needString(json, "ref");
    element.role = needString(json, "role");
    element.name = needString(json, "name");
    element.state = optionalRecord<ElementState>(json, "state");
    element.context = optionalString(json, "context");
    element.box = fromJson<Box>(need(json, "box"));
    return element;
}

template <>
DesktopApp fromJson<DesktopApp>(const Json& json) {
    object(json);
    return DesktopApp{needString(json, "name"), needString(json, "bundleId"),
                      optionalString(json, "version")};
}

template <>
DesktopWindow fromJson<DesktopWindow>(const Json& json) {
    object(json);
    // Window sizes must be whole numbers in int range, unlike the numbers of a Box, which may have
    // fractions.
    return DesktopWindow{needString(json, "title"), readInt(need(json, "width"), "width"),
                         readInt(need(json, "height"), "height")};
}

template <>
ExpectedAction fromJson<ExpectedAction>(const Json& json) {
    object(json);
    return ExpectedAction{needString(json, "type"), optionalString(json, "hint"),
                          optionalString(json, "option")};
}

template <>
LookAhead fromJson<LookAhead>(const Json& json) {
    object(json);
    return LookAhead{needString(json, "name"), needString(json, "sign")};
}

template <>
DesktopStep fromJson<DesktopStep>(const Json& json) {
    object(json);
    // The kind is read first because it decides which other keys are required. Keys that the
    // chosen branch does not read are ignored.
    const std::string kind = needString(json, "kind");
    if (kind == "point") {
        PointStep point;
        point.sign = needString(json, "sign");
        point.expect = fromJson<ExpectedAction>(need(json, "expect"));
        point.ref = optionalString(json, "ref");
        point.at = optionalRecord<Box>(json, "at");
        try {
            point.next = optionalRecord<LookAhead>(json, "next");
        } catch (const DecodingError&) {
            // A broken preview only costs the early arrow; the step itself is still good.
            point.next = std::nullopt;
        }
        // Equal means both present or both missing, and each is refused. confirms() can therefore
        // rely on a decoded point without a ref having a box.
        if (point.ref.has_value() == point.at.has_value())
            fail("a point needs exactly one of ref and at");
        return DesktopStep::point(std::move(point));
    }
    if (kind == "answer") {
        // Message and ref go into locals first because the arguments of one call have no fixed
        // order; a missing message is thus reported before a bad box. An answer may carry a ref, a
        // box, both or neither.
        auto message = needString(json, "message");
        auto ref = optionalString(json, "ref");
        return DesktopStep::answer(std::move(message), std::move(ref), optionalRecord<Box>(json, "at"));
    }
    if (kind == "ask") {
        auto question = needString(json, "question");
        std::optional<std::vector<std::string>> choices;
        // A missing or null value leaves choices absent, while [] gives a list that is present but
        // empty.
        if (const Json* value = find(json, "choices"))
            choices = readStrings(*value, "choices");
        return DesktopStep::ask(std::move(question), std::move(choices));
    }
    if (kind == "done")
        return DesktopStep::done(needString(json, "message"));
    if (kind == "give_up") {
        auto reason = needString(json, "reason");
        return DesktopStep::giveUp(std::move(reason), needString(json, "message"));
    }
    // The match is exact, so "Point" ends here as well.
    fail("unknown step kind " + kind);
}

template <>
DesktopOutcome fromJson<DesktopOutcome>(const Json& json) {
    object(json);
    const std::string type = needString(json, "type");
    // The answer text is read only for "answered"; the other types ignore such a key.
    if (type == "done")
        return DesktopOutcome::done();
    if (type == "other_action")
        return DesktopOutcome::otherAction();
    if (type == "wrong_target")
        return DesktopOutcome::wrongTarget();
    if (type == "answered")
        return DesktopOutcome::answered(needString(json, "answer"));
    fail("unknown outcome " + type);
}

template <>
DesktopHistoryEntry fromJson<DesktopHistoryEntry>(const Json& json) {
    object(json);
    DesktopHistoryEntry entry;
    // A past step obeys the same rules as a fresh one, so one invalid point in the history refuses
    // the whole request.
    entry.step = fromJson<DesktopStep>(need(json, "step"));
    entry.outcome = fromJson<DesktopOutcome>(need(json, "outcome"));
    entry.app = needString(json, "app");
    entry.window = needString(json, "window");
    return entry;
}

template <>
DesktopStepRequest fromJson<DesktopStepRequest>(const Json& json) {
    object(json);
    DesktopStepRequest request;
    request.appKey = needString(json, "appKey");
    request.guideId = needString(json, "guideId");
    request.goal = needString(json, "goal");
    request.locale = optionalString(json, "locale");
    request.app = fromJson<DesktopApp>(need(json, "app"));
    request.window = fromJson<DesktopWindow>(need(json, "window"));
    request.screenshot = needString(json, "screenshot");
    // Absent stays distinct from an empty list, as in the encoder.
    if (const Json* value = find(json, "elements"))
        request.elements = readRecords<DesktopElement>(*value, "elements");
    request.history = readRecords<DesktopHistoryEntry>(need(json, "history"), "history");
    // Cleared first, so that a missing key ends as no features whatever a new request starts with.
    request.features = std::nullopt;
    if (const Json* value = find(json, "features"))
        request.features = readStrings(*value, "features");
    request.speechLanguage = optionalString(json, "speechLanguage");
    return request;
}

template <>
DesktopStepResponse fromJson<DesktopStepResponse>(const Json& json) {
    object(json);
    // Only the step is taken; other keys beside it are ignored.
    return DesktopStepResponse{fromJson<DesktopStep>(need(json, "step"))};
}

template <>
DesktopSpeech fromJson<DesktopSpeech>(const Json& json) {
    object(json);
    // The audio stays the text it arrived as; it is not decoded here.
    auto format = needString(json, "format");
    return DesktopSpeech{std::move(format), needString(json, "audio")};
}

template <>
DesktopSpeechLine fromJson<DesktopSpeechLine>(const Json& json) {
    object(json);
    // No speech, or null, is a valid line with an empty result, but a speech object without its
    // format or audio throws.
    return DesktopSpeechLine{optionalRecord<DesktopSpeech>(json, "speech")};
}

template <>
ApiErrorBody fromJson<ApiErrorBody>(const Json& json) {
    object(json);
    // The expected shape is {"error": {"code": ..., "message": ...}}. Both texts are required, so
    // a body with only a code does not decode.
    const Json& detail = object(need(json, "error"));
    auto code = needString(detail, "code");
    return ApiErrorBody{{std::move(code), needString(detail, "message")}};
}

// ---- text ----

std::string jsonText(const Json& json) {
    // An indent of -1 keeps everything on one line. Invalid UTF-8 is replaced by U+FFFD, where the
    // default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parseJson(std::string_view text, int maxDepth) {
    // The parser itself is iterative, but copying, dumping or destroying a deeply nested value
    // recurses; refusing the nesting while parsing keeps hostile input off the stack.
    const auto limit = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        // The depth counts the containers already open, so the outermost has 0. With maxDepth 2,
        // [[1]] passes and [[[1]]] throws at its third bracket, before the inner value is built.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw DecodingError("nested deeper than " + std::to_string(maxDepth));
        return true;
    };
    try {
        // The text must be exactly one JSON value: empty text, or anything but white space after
        // the value, is an error too.
        return Json::parse(text, limit);
    } catch (const Json::exception& error) {
        // Syntax errors, and numbers too large for a double (out_of_range 406).
        throw DecodingError(std::string("not JSON: ") + error.what());
    }
}

} // namespace kestrio

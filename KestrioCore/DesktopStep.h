#pragma once
// The records exchanged with the step service, with their JSON form: keys written in table
// order, absent optionals left out, null read as absent, unknown keys ignored.

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrio {

using Json = nlohmann::ordered_json;

// A record that could not be read; what() is the description.
struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A record that could not be written (a number that is not finite).
struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A rectangle in pixels of the request's screenshot, from its top-left corner.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Box&) const = default;
};

struct ElementState {
    std::optional<bool> checked;
    std::optional<bool> selected;
    std::optional<bool> disabled;
    std::optional<bool> expanded;
    bool operator==(const ElementState&) const = default;
};

// One control of the captured window as the service sees it.
struct DesktopElement {
    std::string ref;
    std::string role;
    std::string name;
    std::optional<ElementState> state;
    std::optional<std::string> context;
    Box box;
    bool operator==(const DesktopElement&) const = default;
};

struct DesktopApp {
    std::string name;
    std::string bundleId;
    std::optional<std::string> version;
    bool operator==(const DesktopApp&) const = default;
};

struct DesktopWindow {
    std::string title;
    int width = 0;
    int height = 0;
    bool operator==(const DesktopWindow&) const = default;
};

// What the person is expected to do at the pointed control; only "click" means something here.
struct ExpectedAction {
    std::string type;
    std::optional<std::string> hint;
    std::optional<std::string> option;
    bool operator==(const ExpectedAction&) const = default;
};

struct DesktopStep;

// The service's preview of the step after a point step: the control it will name and its sign.
struct LookAhead {
    std::string name;
    std::string sign;
    bool operator==(const LookAhead&) const = default;

    // The one enabled element whose plain name equals this look-ahead's, if exactly one.
    std::optional<DesktopElement> find(const std::vector<DesktopElement>& elements) const;
    // Whether `step` is a click on `element`.
    static bool confirms(const DesktopStep& step, const DesktopElement& element);
    // Control names as compared by find: trimmed, lower case, without a trailing ellipsis.
    static std::string plain(std::string_view text);
};

// A step that points at one control; exactly one of ref and at is present.
struct PointStep {
    std::string sign;
    ExpectedAction expect;
    std::optional<std::string> ref;
    std::optional<Box> at;
    std::optional<LookAhead> next;
    bool operator==(const PointStep&) const = default;
};

struct DesktopStep {
    struct Answer {
        std::string message;
        std::optional<std::string> ref;
        std::optional<Box> at;
        bool operator==(const Answer&) const = default;
    };
    struct Ask {
        std::string question;
        std::optional<std::vector<std::string>> choices;
        bool operator==(const Ask&) const = default;
    };
    struct Done {
        std::string message;
        bool operator==(const Done&) const = default;
    };
    struct GiveUp {
        std::string reason;
        std::string message;
        bool operator==(const GiveUp&) const = default;
    };

    std::variant<PointStep, Answer, Ask, Done, GiveUp> value;

    static DesktopStep point(PointStep p) { return {std::move(p)}; }
    static DesktopStep answer(std::string message, std::optional<std::string> ref = {},
                              std::optional<Box> at = {}) {
        return {Answer{std::move(message), std::move(ref), at}};
    }
    static DesktopStep ask(std::string question, std::optional<std::vector<std::string>> choices = {}) {
        return {Ask{std::move(question), std::move(choices)}};
    }
    static DesktopStep done(std::string message) { return {Done{std::move(message)}}; }
    static DesktopStep giveUp(std::string reason, std::string message) {
        return {GiveUp{std::move(reason), std::move(message)}};
    }

    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&value);
    }
    bool operator==(const DesktopStep&) const = default;
};

// What came of a step, reported back in the next request's history.
struct DesktopOutcome {
    struct Answered {
        std::string text;
        bool operator==(const Answered&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct OtherAction {
        bool operator==(const OtherAction&) const = default;
    };
    struct WrongTarget {
        bool operator==(const WrongTarget&) const = default;
    };

    std::variant<Answered, Done, OtherAction, WrongTarget> value;

    static DesktopOutcome answered(std::string text) { return {Answered{std::move(text)}}; }
    static DesktopOutcome done() { return {Done{}}; }
    static DesktopOutcome otherAction() { return {OtherAction{}}; }
    static DesktopOutcome wrongTarget() { return {WrongTarget{}}; }
    bool operator==(const DesktopOutcome&) const = default;
};

struct DesktopHistoryEntry {
    DesktopStep step;
    DesktopOutcome outcome;
    std::string app;
    std::string window;
    bool operator==(const DesktopHistoryEntry&) const = default;
};

// The body of a step request.
struct DesktopStepRequest {
    // What every client can handle; speech adds "speech" and "speech-stream".
    static const std::vector<std::string>& defaultFeatures();

    std::string appKey;
    std::string guideId;
    std::string goal;
    std::optional<std::string> locale;
    DesktopApp app;
    DesktopWindow window;
    std::string screenshot;
    std::optional<std::vector<DesktopElement>> elements;
    std::vector<DesktopHistoryEntry> history;
    std::optional<std::vector<std::string>> features = defaultFeatures();
    std::optional<std::string> speechLanguage;
    bool operator==(const DesktopStepRequest&) const = default;
};

// Decode only: the first line of a step response.
struct DesktopStepResponse {
    DesktopStep step;
    bool operator==(const DesktopStepResponse&) const = default;
};

// Decode only: one spoken-audio line after the step.
struct DesktopSpeech {
    std::string format;
    std::string audio;
    bool operator==(const DesktopSpeech&) const = default;
};

struct DesktopSpeechLine {
    std::optional<DesktopSpeech> speech;
    bool operator==(const DesktopSpeechLine&) const = default;
};

// Decode only: the body of a refused call.
struct ApiErrorBody {
    struct Detail {
        std::string code;
        std::string message;
        bool operator==(const Detail&) const = default;
    };
    Detail error;
    bool operator==(const ApiErrorBody&) const = default;
};

// Encoding. Throws EncodingError for a Box with a number that is not finite.
Json toJson(const Box& box);
Json toJson(const ElementState& state);
Json toJson(const DesktopElement& element);
Json toJson(const DesktopApp& app);
Json toJson(const DesktopWindow& window);
Json toJson(const ExpectedAction& action);
Json toJson(const LookAhead& lookAhead);
Json toJson(const DesktopStep& step); // a point step is written without its look-ahead
Json toJson(const DesktopOutcome& outcome);
Json toJson(const DesktopHistoryEntry& entry);
Json toJson(const DesktopStepRequest& request);

// Decoding. Throws DecodingError; nothing is partly filled.
template <class T>
T fromJson(const Json& json);

template <>
Box fromJson<Box>(const Json& json);
template <>
ElementState fromJson<ElementState>(const Json& json);
template <>
DesktopElement fromJson<DesktopElement>(const Json& json);
template <>
DesktopApp fromJson<DesktopApp>(const Json& json);
template <>
DesktopWindow fromJson<DesktopWindow>(const Json& json);
template <>
ExpectedAction fromJson<ExpectedAction>(const Json& json);
template <>
LookAhead fromJson<LookAhead>(const Json& json);
template <>
DesktopStep fromJson<DesktopStep>(const Json& json);
template <>
DesktopOutcome fromJson<DesktopOutcome>(const Json& json);
template <>
DesktopHistoryEntry fromJson<DesktopHistoryEntry>(const Json& json);
template <>
DesktopStepRequest fromJson<DesktopStepRequest>(const Json& json);
template <>
DesktopStepResponse fromJson<DesktopStepResponse>(const Json& json);
template <>
DesktopSpeech fromJson<DesktopSpeech>(const Json& json);
template <>
DesktopSpeechLine fromJson<DesktopSpeechLine>(const Json& json);
template <>
ApiErrorBody fromJson<ApiErrorBody>(const Json& json);

// Compact UTF-8 JSON text; invalid UTF-8 in a string is replaced rather than failing the record.
std::string jsonText(const Json& json);
// Parses JSON text; throws DecodingError when it is not JSON or nests deeper than `maxDepth`
// arrays and objects.
Json parseJson(std::string_view text, int maxDepth = 64);

template <class T>
std::string encodeText(const T& value) {
    return jsonText(toJson(value));
}

template <class T>
T decodeText(std::string_view text) {
    return fromJson<T>(parseJson(text));
}

} // namespace kestrio

/*
 * Checks what the step service accepts, what it writes and how it reads its scripts, mainly
 * through tables of rows. A row pairs an input with the exact message expected, and in the request
 * tables std::nullopt means that the input keeps the rules. Each table feeds one parameterised
 * test, which passes the row to the function under test and compares the result. Step request rows
 * are mostly built by changing a valid sample, so the message can be traced to that change. Plain
 * tests cover error bodies, request lines with their keys hidden, and scripts read into answers.
 * The tests share no mutable state and can run in any order.
 */
#include "tools/stepd/StepService.h"

#include "support/RowName.h"
#include "support/SampleRequest.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace kestrio::stepd {
namespace {

using test::rowName;

using test::sampleAppKey;
using test::sampleRequest;

// ---- step requests ----

using Body = std::function<std::string()>;

// The sample request with one change applied.
Body changed(std::function<void(Json&)> change) {
    // The change is captured by value because the returned function outlives this call. The sample
    // is built anew on each call, so one row's edits cannot reach another row.
    return [change] {
        Json json = toJson(sampleRequest());
        change(json);
        return jsonText(json);
    };
}

// Passes the text through untouched, which allows bodies that a Json value could not hold, such as
// a cut-off object or an empty string.
Body text(std::string body) {
    return [body] { return body; };
}

// A set that is valid only together with a speechLanguage: the WithSpeech row adds one and passes,
// the SpeechWithoutLanguage row leaves it out and is refused.
Json speechFeatures() {
    return Json::array({"answer", "speech", "speech-stream"});
}

// Rows are filled as aggregates, so the first value in the braces goes to the NamedRow base and
// the others follow in field order. Reordering the fields would break the rows below.
struct StepCase : test::NamedRow {
    // A function rather than a finished string, so the body is only built when the test calls it.
    Body body;
    std::optional<std::string> violation;
};

class StepRequestCheck : public testing::TestWithParam<StepCase> {};

// The whole message is compared, so rewording one in the service means changing its row here. A
// body with several faults yields one message, which is why a row should break only one rule.
TEST_P(StepRequestCheck, NamesTheFirstViolation) {
    EXPECT_EQ(stepRequestViolation(GetParam().body()), GetParam().violation);
}

// Some rows guard against a check that is too simple. GuideIdWithoutHyphens is 36 characters long,
// the length of a proper UUID, so counting characters would not catch it. BlankGoal holds only a
// space and a line break and still counts as empty. NestedTooDeeply opens 100000 arrays, far past
// the limit of 64, and must come back as a message rather than exhaust the stack.
INSTANTIATE_TEST_SUITE_P(
    Rows, StepRequestCheck,
    testing::Values(
        StepCase{"SampleKeepsTheRules", changed([](Json&) {}), std::nullopt},
        StepCase{"FirstRequestWithoutElementsOrLocale", changed([](Json& j) {
                     j.erase("elements");
                     j.erase("locale");
                     // History stays in the request as an empty list, which is valid for a first
                     // request. Elements differ: they are left out when there are none, and an
                     // empty list is refused in the EmptyElementList row.
                     j["history"] = Json::array();
                 }),
                 std::nullopt},
        StepCase{"WithSpeech", changed([](Json& j) {
                     j["features"] = speechFeatures();
                     j["speechLanguage"] = "de-CH";
                 }),
                 std::nullopt},
        StepCase{"NoFeaturesAtAll", changed([](Json& j) { j.erase("features"); }), std::nullopt},
        StepCase{"NotJson", text("{\"appKey\":"), "body is not JSON, or nests deeper than 64 levels"},
        StepCase{"EmptyBody", text(""), "body is not JSON, or nests deeper than 64 levels"},
        StepCase{"NestedTooDeeply", text(std::string(100000, '[') + std::string(100000, ']')),
                 "body is not JSON, or nests deeper than 64 levels"},
        StepCase{"NotAnObject", text("[]"), "body is not a JSON object"},
        StepCase{"GoalMissing", changed([](Json& j) { j.erase("goal"); }),
                 "body is not a step request: missing key goal"},
        StepCase{"WidthAsText", changed([](Json& j) { j["window"]["width"] = "1568"; }),
                 "body is not a step request: key width is not an integer in range"},
        StepCase{"HistoryWithUnknownOutcome",
                 changed([](Json& j) { j["history"][0]["outcome"]["type"] = "clicked"; }),
                 "body is not a step request: unknown outcome clicked"},
        StepCase{"EmptyAppKey", changed([](Json& j) { j["appKey"] = ""; }), "appKey is empty"},
        StepCase{"UpperCaseGuideId",
                 changed([](Json& j) { j["guideId"] = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }),
                 "guideId is not a lower-case UUID"},
        StepCase{"GuideIdWithoutHyphens",
                 changed([](Json& j) { j["guideId"] = "0f8fad5bd9cb469fa16570867728950e0000"; }),
                 "guideId is not a lower-case UUID"},
        StepCase{"BlankGoal", changed([](Json& j) { j["goal"] = " \n"; }), "goal is empty"},
        StepCase{"PosixLocale", changed([](Json& j) { j["locale"] = "en_GB"; }),
                 "locale is not a BCP 47 language tag"},
        StepCase{"LocaleWithEmptySubtag", changed([](Json& j) { j["locale"] = "en--GB"; }),
                 "locale is not a BCP 47 language tag"},
        StepCase{"EmptyAppName", changed([](Json& j) { j["app"]["name"] = ""; }), "app.name is empty"},
        StepCase{"ZeroWidth", changed([](Json& j) { j["window"]["width"] = 0; }),
                 "window.width is not positive"},
        StepCase{"NegativeHeight", changed([](Json& j) { j["window"]["height"] = -980; }),
                 "window.height is not positive"},
        StepCase{"EmptyScreenshot", changed([](Json& j) { j["screenshot"] = ""; }), "screenshot is empty"},
        StepCase{"ScreenshotWithLineBreak", changed([](Json& j) {
                     // Position 8 lies between two groups of four Base64 characters, so the groups
                     // stay whole and the line break is the only fault. The sample's screenshot
                     // must be at least 8 characters long, or insert throws.
                     j["screenshot"] = j["screenshot"].get<std::string>().insert(8, "\n");
                 }),
                 "screenshot is not standard Base64"},
        StepCase{"ScreenshotInUrlSafeBase64", changed([](Json& j) {
                     // The URL-safe alphabet has an underscore where standard Base64 has a slash.
                     // Four characters replace four, so the length and padding stay right and only
                     // the alphabet is wrong.
                     j["screenshot"] = "_9j_" + j["screenshot"].get<std::string>().substr(4);
                 }),
                 "screenshot is not standard Base64"},
        StepCase{"ScreenshotWithoutPadding", changed([](Json& j) {
                     auto text = j["screenshot"].get<std::string>();
                     // Cuts at the first equals sign. This relies on the sample's screenshot
                     // ending in padding: without any, find gives npos, substr keeps the whole
                     // text and the row would send a valid request.
                     j["screenshot"] = text.substr(0, text.find('='));
                 }),
                 "screenshot is not standard Base64"},
        StepCase{"PngScreenshot", changed([](Json& j) { j["screenshot"] = "iVBORw0KGgo="; }),
                 "screenshot is not a JPEG"},
        StepCase{"EmptyElementList", changed([](Json& j) { j["elements"] = Json::array(); }),
                 "elements is an empty list (it is left out when there are none)"},
        StepCase{"EmptyRef", changed([](Json& j) { j["elements"][1]["ref"] = ""; }),
                 "elements[1].ref is empty"},
        StepCase{"RepeatedRef", changed([](Json& j) { j["elements"][1]["ref"] = "e1"; }),
                 "elements[1].ref repeats elements[0].ref"},
        StepCase{"NegativeBox", changed([](Json& j) { j["elements"][0]["box"]["width"] = -1; }),
                 "elements[0].box has a negative size"},
        StepCase{"HistorySendsTheLookAheadBack", changed([](Json& j) {
                     // Each inner pair starts with a string, so the braces become an object with
                     // the keys name and sign, not a list of lists.
                     j["history"][0]["step"]["next"] = {{"name", "Export…"}, {"sign", "Export"}};
                 }),
                 "history[0].step carries next (a look-ahead is never sent back)"},
        StepCase{"UnknownFeature", changed([](Json& j) {
                     // The first entry is a known feature, so the message has to pick out the
                     // second one by name.
                     j["features"] = Json::array({"answer", "tts"});
                 }),
                 "features has an unknown entry \"tts\""},
        StepCase{"RepeatedFeature", changed([](Json& j) {
                     j["features"] = Json::array({"answer", "answer"});
                 }),
                 "features repeats \"answer\""},
        StepCase{"StreamWithoutSpeech", changed([](Json& j) {
                     // The sample carries no speechLanguage either, yet the expected message is
                     // about the missing "speech" entry, not about the language.
                     j["features"] = Json::array({"answer", "speech-stream"});
                 }),
                 "features has \"speech-stream\" without \"speech\""},
        StepCase{"SpeechWithoutLanguage", changed([](Json& j) { j["features"] = speechFeatures(); }),
                 "features ask for speech but speechLanguage is absent"},
        StepCase{"LanguageWithoutSpeech", changed([](Json& j) { j["speechLanguage"] = "en"; }),
                 "speechLanguage is given but features do not ask for speech"},
        StepCase{"LanguageWithSpace", changed([](Json& j) {
                     // Speech has to be asked for here, since a speechLanguage without it is a
                     // violation of its own. That leaves the space in the tag as the only fault.
                     j["features"] = speechFeatures();
                     j["speechLanguage"] = "en GB";
                 }),
                 "speechLanguage is not a BCP 47 language tag"}),
    rowName);

// ---- key checks and headers ----

struct KeyCase : test::NamedRow {
    // Plain text instead of a Body, as these requests are short enough to write out in full.
    std::string body;
    std::optional<std::string> violation;
};

class KeyRequestCheck : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyRequestCheck, NamesTheFirstViolation) {
    EXPECT_EQ(keyRequestViolation(GetParam().body), GetParam().violation);
}

// Only the shape of the request is judged, so any string passes as a key. A null key is reported
// as missing, while a number is reported as the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyRequestCheck,
    testing::Values(KeyCase{"AnyKeyText", R"({"appKey":"not checked here"})", std::nullopt},
                    KeyCase{"NotJson", "appKey=1", "body is not JSON, or nests deeper than 64 levels"},
                    KeyCase{"NotAnObject", R"(["appKey"])", "body is not a JSON object"},
                    KeyCase{"KeyMissing", "{}", "appKey is missing"},
                    KeyCase{"KeyNull", R"({"appKey":null})", "appKey is missing"},
                    KeyCase{"KeyNumber", R"({"appKey":7})", "appKey is not a string"}),
    rowName);

struct HeadersCase : test::NamedRow {
    Headers headers;
    std::optional<std::string> violation;
};

class PostHeadersCheck : public testing::TestWithParam<HeadersCase> {};

TEST_P(PostHeadersCheck, NamesTheFirstViolation) {
    EXPECT_EQ(postHeadersViolation(GetParam().headers), GetParam().violation);
}

// The media type is matched without regard to case, and a charset parameter may follow it. The
// last row has a correct content type, so the authorization header alone causes the refusal. The
// x-kestrio-eval-model header is fine on a POST but refused on the latest-release query below.
INSTANTIATE_TEST_SUITE_P(
    Rows, PostHeadersCheck,
    testing::Values(
        HeadersCase{
            "Json", {{"content-type", "application/json"}, {"x-kestrio-eval-model", "m"}}, std::nullopt},
        HeadersCase{
            "JsonWithCharsetInCapitals", {{"content-type", "Application/JSON; charset=utf-8"}}, std::nullopt},
        HeadersCase{"NoContentType", {{"accept", "*/*"}}, "content-type is missing"},
        HeadersCase{"FormContentType",
                    {{"content-type", "application/x-www-form-urlencoded"}},
                    "content-type is not application/json"},
        HeadersCase{"KeyInAnAuthorizationHeader",
                    {{"content-type", "application/json"}, {"authorization", "Bearer " + sampleAppKey()}},
                    "header authorization is sent (the app key travels only in the body)"}),
    rowName);

struct GetCase : test::NamedRow {
    Headers headers;
    std::string body;
    std::optional<std::string> violation;
};

class GetRequestCheck : public testing::TestWithParam<GetCase> {};

TEST_P(GetRequestCheck, NamesTheFirstViolation) {
    EXPECT_EQ(getRequestViolation(GetParam().headers, GetParam().body), GetParam().violation);
}

// Headers that the transport adds, such as host and accept, pass. A body is refused for being
// there at all, even when it is just an empty object.
INSTANTIATE_TEST_SUITE_P(
    Rows, GetRequestCheck,
    testing::Values(
        GetCase{"TransportHeadersOnly", {{"accept", "*/*"}, {"host", "127.0.0.1"}}, "", std::nullopt},
        GetCase{"EvalModel",
                {{"x-kestrio-eval-model", "m"}},
                "",
                "header x-kestrio-eval-model is sent (the latest-release query carries none)"},
        GetCase{"Cookie",
                {{"cookie", "k=v"}},
                "",
                "header cookie is sent (the latest-release query carries none)"},
        GetCase{"Body", {}, "{}", "a body is sent (the latest-release query carries none)"}),
    rowName);

// ---- what the service writes ----

TEST(ErrorBody, DecodesAsTheRefusalRecordWithTextEscaped) {
    const std::string body = errorBody("bad \"key\"", "line\nbreak");
    // In the raw string the backslashes are literal: the written body holds a backslash and an n,
    // not a real line break. The next check decodes it back to the original characters.
    EXPECT_EQ(body, R"({"error":{"code":"bad \"key\"","message":"line\nbreak"}})");
    EXPECT_EQ(decodeText<ApiErrorBody>(body), (ApiErrorBody{{"bad \"key\"", "line\nbreak"}}));
}

// The content type is checked too, because a client has to decode the refusal as JSON.
TEST(InvalidRequest, Is400WithTheViolationAsMessage) {
    const Answer answer = invalidRequest("goal is empty");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.contentType, "application/json");
    EXPECT_EQ(decodeText<ApiErrorBody>(answer.body), (ApiErrorBody{{"invalid_request", "goal is empty"}}));
}

// Places the key in three spots, the usual body field, a nested object and a header, so that
// hiding it in only one of them fails.
TEST(RequestLine, RedactsEveryAppKeyAndCredentialHeader) {
    const std::string key = sampleAppKey();
    Json body = toJson(sampleRequest());
    body["app"]["appKey"] = key; // wherever a key turns up, it stays hidden
    const std::string line = requestLine(
        "POST", "/v1/desktop/step",
        {{"content-type", "application/json"}, {"authorization", "Bearer " + key}}, jsonText(body));
    // Searches for the key without its first three characters, so a line that hid only the start
    // of the key would still be caught.
    EXPECT_EQ(line.find(key.substr(3)), std::string::npos);
    const Json printed = parseJson(line);
    EXPECT_EQ(printed["method"], "POST");
    EXPECT_EQ(printed["path"], "/v1/desktop/step");
    // Compares the whole header object: the credential's value is replaced entirely, including the
    // word Bearer, and the harmless header stays readable.
    EXPECT_EQ(printed["headers"],
              (Json{{"authorization", "<redacted>"}, {"content-type", "application/json"}}));
    EXPECT_EQ(printed["body"]["appKey"], "<redacted>");
    EXPECT_EQ(printed["body"]["app"]["appKey"], "<redacted>");
    // The rest of the body has to survive the redaction, or the printed line would be of little
    // use.
    EXPECT_EQ(printed["body"]["goal"], "How do I export this as a PDF?");
}

TEST(RequestLine, GivesABodyThatIsNotJsonBySizeOnly) {
    // Text that is not JSON has no fields in which a key could be found and hidden, so only its
    // length may be printed.
    const std::string body = "appKey=" + sampleAppKey();
    const Json printed = parseJson(requestLine("POST", "/v1/desktop/key", {}, body));
    EXPECT_FALSE(printed.contains("body"));
    EXPECT_EQ(printed["bodyBytes"], body.size());
}

TEST(RequestLine, LeavesAnEmptyBodyOut) {
    const Json printed = parseJson(requestLine("GET", "/v1/desktop/latest", {}, ""));
    // Comparing the whole object shows that neither body nor bodyBytes appears, while headers
    // stays as an empty object.
    EXPECT_EQ(printed,
              (Json{{"method", "GET"}, {"path", "/v1/desktop/latest"}, {"headers", Json::object()}}));
}

// ---- scripts ----

TEST(Script, ReadsEachAnswerWithItsDefaults) {
    // Each entry in lines becomes one line ending in a line break: objects are written as compact
    // JSON, and a string goes out as it is, without quotes, which lets a script send a broken
    // line. Text given as body gets no line break added. An explicitly empty contentType is kept
    // and not replaced by the default.
    const auto answers = parseScript(R"([
        {"contentType": "text/event-stream",
         "lines": [{"step": {"kind": "done", "message": "Done."}}, {"pcm": "AAAA"}, "not json"]},
        {"status": 401, "lines": [{"error": {"code": "invalid_key", "message": "unknown key"}}]},
        {"status": 200, "contentType": "", "body": "no line break"},
        {"status": 204, "delayMs": 1500},
        {"speechDelayMs": 800, "lines": [{"step": {"kind": "done", "message": "Done."}}, {"speechEnd": true}]}
    ])");
    // The values stand for status, content type, body, delay and speech delay, in that order.
    // Left-out settings give status 200, application/json and no delay, so the last answer needs
    // an explicit 0 before its 800.
    const std::vector<Answer> expected = {
        {200, "text/event-stream",
         "{\"step\":{\"kind\":\"done\",\"message\":\"Done.\"}}\n{\"pcm\":\"AAAA\"}\nnot json\n"},
        {401, "application/json", "{\"error\":{\"code\":\"invalid_key\",\"message\":\"unknown key\"}}\n"},
        {200, "", "no line break"},
        {204, "application/json", "", 1500},
        {200, "application/json",
         "{\"step\":{\"kind\":\"done\",\"message\":\"Done.\"}}\n{\"speechEnd\":true}\n", 0, 800},
    };
    EXPECT_EQ(answers, expected);
}

struct ScriptCase : test::NamedRow {
    std::string text;
    // The complete text of the exception, including the position of the answer at fault.
    std::string error;
};

class ScriptRefusal : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptRefusal, SaysWhereAndWhy) {
    try {
        parseScript(GetParam().text);
        // Without this, a script that is wrongly accepted would throw nothing and the test would
        // pass.
        ADD_FAILURE() << "the script was accepted";
    } catch (const ScriptError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().error);
    }
}

// Answers are counted from 0, so the bare 200 in EntryNotAnObject is answer 1, and the empty
// object before it is a valid answer. A delay of 60001 is one past the upper limit, and a fraction
// is refused even though 1.5 lies within the range. LinesAndBody shows that the presence of both
// keys is what counts, as both are empty there.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptRefusal,
    testing::Values(
        ScriptCase{"NotJson", "[{", "the script is not JSON"},
        ScriptCase{"NotAnArray", R"({"status": 200})", "the script is not a JSON array of answers"},
        ScriptCase{"EntryNotAnObject", R"([{}, 200])", "answer 1: not an object"},
        ScriptCase{"MisspeltKey", R"([{"staus": 200}])", "answer 0: unknown key \"staus\""},
        ScriptCase{"StatusOutOfRange", R"([{"status": 99}])",
                   "answer 0: status is not an integer from 200 to 599"},
        ScriptCase{"StatusAsText", R"([{"status": "200"}])",
                   "answer 0: status is not an integer from 200 to 599"},
        ScriptCase{"DelayNegative", R"([{"delayMs": -1}])",
                   "answer 0: delayMs is not an integer from 0 to 60000"},
        ScriptCase{"DelayPastAMinute", R"([{"delayMs": 60001}])",
                   "answer 0: delayMs is not an integer from 0 to 60000"},
        ScriptCase{"SpeechDelayNegative", R"([{"speechDelayMs": -1}])",
                   "answer 0: speechDelayMs is not an integer from 0 to 60000"},
        ScriptCase{"SpeechDelayAsFraction", R"([{"speechDelayMs": 1.5}])",
                   "answer 0: speechDelayMs is not an integer from 0 to 60000"},
        ScriptCase{"LinesNotAnArray", R"([{"lines": "x"}])", "answer 0: lines is not an array"},
        ScriptCase{"LinesAndBody", R"([{"lines": [], "body": ""}])", "answer 0: has both lines and body"},
        ScriptCase{"NoContentWithBody", R"([{"status": 204, "body": "x"}])",
                   "answer 0: a 204 answer has no body"}),
    rowName);

} // namespace
} // namespace kestrio::stepd

// The step service's wire records: their JSON form both ways, and the look-ahead matching.

#include "KestrioCore/DesktopStep.h"

#include "KestrioCore/Crypto.h"
#include "support/Printers.h"
#include "support/RowName.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrio {
namespace {

using test::rowName;

// The default box of element(). The read row NullOptionalsAreAbsent spells out the same four
// numbers in its JSON, so a change here has to be made there too.
const Box someBox{109, 109, 54, 22};

// Leaves at unset, because a point carries exactly one of ref and at. The type can be changed so
// that the Confirms rows can try actions other than a click.
DesktopStep pointAtRef(std::string ref, std::string type = "click") {
    return DesktopStep::point(
        PointStep{.sign = "Open the File menu", .expect = {.type = std::move(type)}, .ref = std::move(ref)});
}

// The counterpart of pointAtRef: at is set and ref stays unset, which keeps the step decodable.
DesktopStep pointAtBox(Box at, std::string type = "click") {
    return DesktopStep::point(PointStep{.sign = "Click here", .expect = {.type = std::move(type)}, .at = at});
}

// The default state is no state at all, which is not the same value as an ElementState whose flags
// are all unknown. The first is left out of the JSON, the second is written as {}.
DesktopElement element(std::string ref, std::string name, std::optional<ElementState> state = {},
                       Box box = someBox) {
    return DesktopElement{
        .ref = std::move(ref), .role = "button", .name = std::move(name), .state = state, .box = box};
}

// The smallest request the tests use. Locale, elements and speech language stay unset and the
// history is empty, while features keeps the default a new request starts with. The golden row of
// the same name fixes what that looks like on the wire.
DesktopStepRequest firstRequest() {
    return DesktopStepRequest{.appKey = "ak_test_1",
                              .guideId = "0f8e3c1a-2b4d-4c6e-8f10-123456789abc",
                              .goal = "How do I export this as a PDF?",
                              .app = {.name = "Document Viewer", .bundleId = "org.gnome.Evince"},
                              .window = {.title = "report.pdf", .width = 1568, .height = 980},
                              .screenshot = "/9j/4A=="};
}

// A request with every field filled; its history holds each kind of step a guide reports back.
DesktopStepRequest fullRequest() {
    // Starting from firstRequest means that a change to the basic fields shows in both golden
    // request texts.
    DesktopStepRequest request = firstRequest();
    request.locale = "en-GB";
    request.app.version = "43.1";
    // Four bytes give eight characters: the first three fill "/9j/", the last one gives "4A" and
    // two padding signs. The golden text expects the same string that firstRequest writes out by
    // hand, so this row also checks the base64 encoder.
    request.screenshot = Crypto::base64Encode(Bytes{0xFF, 0xD8, 0xFF, 0xE0});
    // The first element has every flag and a context, the second has neither state nor context.
    // Together they show in the golden text that a false flag is written, while a missing value
    // leaves no key behind.
    request.elements = std::vector<DesktopElement>{
        DesktopElement{
            .ref = "e1",
            .role = "menu item",
            .name = "Export As…",
            .state = ElementState{.checked = false, .selected = true, .disabled = false, .expanded = true},
            .context = "File menu",
            .box = {109, 109, 54, 22}},
        DesktopElement{.ref = "e2", .role = "button", .name = "Print", .box = {0.5, 2.25, 30, 40}},
    };
    // The look-ahead is set on purpose: the golden text ends this step after "ref":"e1", so
    // encoding has to drop it. The FullRequest round trip must clear it for the same reason.
    PointStep withLookAhead{.sign = "Open the File menu",
                            .expect = {.type = "click", .hint = "top left", .option = "Export"},
                            .ref = "e1",
                            .next = LookAhead{.name = "Export As…", .sign = "Choose Export As"}};
    // The four entries also use each of the four outcomes once. The empty window title in the
    // second one has to be written as "", since it is a present value and not a missing one.
    request.history = {
        {DesktopStep::point(withLookAhead), DesktopOutcome::done(), "Document Viewer", "report.pdf"},
        {pointAtBox({1, 2, 3, 4}), DesktopOutcome::otherAction(), "Document Viewer", ""},
        {DesktopStep::ask("Which pages?", std::vector<std::string>{"All", "Some"}),
         DesktopOutcome::answered("All"), "Document Viewer", "report.pdf"},
        {DesktopStep::answer("It is in the File menu.", "e1", Box{5, 6, 7, 8}), DesktopOutcome::wrongTarget(),
         "Document Viewer", "report.pdf"},
    };
    // features is optional, so it has to hold a list before the two lines below may append through
    // it. The order of appending is the order the golden text expects.
    request.features = DesktopStepRequest::defaultFeatures();
    request.features->push_back("speech");
    request.features->push_back("speech-stream");
    request.speechLanguage = "en";
    return request;
}

// ---- round trips ----

struct Trip {
    // Decided by the record's own ==, not by comparing texts. A field that encoding loses
    // therefore counts as a difference even when text and again are identical.
    bool same;
    std::string text;
    std::string again;
};

// Hides the record type behind std::function, so that one table can hold rows for all the record
// types. The value is captured by copy, and nothing is encoded until the row runs; an exception
// then fails that row and not the building of the table.
template <class T>
std::function<Trip()> tripOf(T value) {
    return [value] {
        const std::string text = encodeText(value);
        const T back = decodeText<T>(text);
        // The second encoding serves the failure message. If it equals the first, the values
        // differ in something the JSON does not carry.
        return Trip{back == value, text, encodeText(back)};
    };
}

struct RoundTripRow : test::NamedRow {
    std::function<Trip()> run;
};

class RoundTrip : public testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, DecodesToTheValueEncoded) {
    const Trip trip = GetParam().run();
    EXPECT_TRUE(trip.same) << trip.text << "\ncame back as\n" << trip.again;
}

// Several rows come in pairs that must not collapse into one another. An empty context has to come
// back as present and empty, and ask with an empty list of choices has to stay different from ask
// with no list. In ElementStateMixed the flag expanded is left unknown and must not turn into
// false.
INSTANTIATE_TEST_SUITE_P(
    Records, RoundTrip,
    testing::ValuesIn(std::vector<RoundTripRow>{
        {"Box", tripOf(Box{0.5, -2.25, 1568, 1e-3})},
        {"ElementStateEmpty", tripOf(ElementState{})},
        {"ElementStateMixed", tripOf(ElementState{.checked = true, .selected = false, .disabled = true})},
        {"ElementMinimal", tripOf(element("e1", "Save"))},
        {"ElementFull", tripOf(DesktopElement{.ref = "e300",
                                              .role = "check box",
                                              .name = "Größe \"fixed\"\n…",
                                              .state = ElementState{.checked = false},
                                              .context = "",
                                              .box = {1, 2, 3, 4}})},
        {"AppWithoutVersion", tripOf(DesktopApp{.name = "Files", .bundleId = "org.gnome.Nautilus"})},
        {"AppWithVersion",
         tripOf(DesktopApp{.name = "Files", .bundleId = "org.gnome.Nautilus", .version = "43"})},
        {"Window", tripOf(DesktopWindow{.title = "", .width = 1568, .height = 980})},
        {"ExpectedActionMinimal", tripOf(ExpectedAction{.type = "click"})},
        {"ExpectedActionFull", tripOf(ExpectedAction{.type = "choose", .hint = "the list", .option = "PDF"})},
        {"LookAhead", tripOf(LookAhead{.name = "Export As…", .sign = "Choose Export As"})},
        {"PointByRef", tripOf(pointAtRef("e4"))},
        {"PointByBox", tripOf(pointAtBox({10.5, 20, 30, 40}, "type"))},
        {"AnswerBare", tripOf(DesktopStep::answer("Use the File menu."))},
        {"AnswerWithRefAndAt", tripOf(DesktopStep::answer("There.", "e2", Box{1, 2, 3, 4}))},
        {"AskWithoutChoices", tripOf(DesktopStep::ask("Which file?"))},
        {"AskWithNoChoices", tripOf(DesktopStep::ask("Which file?", std::vector<std::string>{}))},
        {"AskWithChoices",
         tripOf(DesktopStep::ask("Which file?", std::vector<std::string>{"a.pdf", "b.pdf"}))},
        {"Done", tripOf(DesktopStep::done("Your PDF is saved."))},
        {"GiveUp", tripOf(DesktopStep::giveUp("no_export", "This app cannot export PDFs."))},
        {"OutcomeAnswered", tripOf(DesktopOutcome::answered("Pages 1–3"))},
        {"OutcomeAnsweredEmpty", tripOf(DesktopOutcome::answered(""))},
        {"OutcomeDone", tripOf(DesktopOutcome::done())},
        {"OutcomeOtherAction", tripOf(DesktopOutcome::otherAction())},
        {"OutcomeWrongTarget", tripOf(DesktopOutcome::wrongTarget())},
        {"HistoryEntry",
         tripOf(DesktopHistoryEntry{pointAtRef("e1"), DesktopOutcome::done(), "Files", "Home"})},
        {"FirstRequest", tripOf(firstRequest())},
        {"RequestWithoutFeatures", tripOf([] {
             // A new request starts with the default features, so decoding text without that key
             // has to clear them. If the default survived, the value read back would hold
             // ["answer"] and differ from this one.
             auto request = firstRequest();
             request.features.reset();
             return request;
         }())},
        {"FullRequest", tripOf([] {
             // Without look-aheads, which never travel from the client.
             auto request = fullRequest();
             // Entries are taken by reference so that the reset changes the request returned. as
             // gives null for the other step kinds, which are left as they are.
             for (auto& entry : request.history)
                 if (auto* point = entry.step.as<PointStep>())
                     point->next.reset();
             return request;
         }())},
    }),
    rowName);

// Covers the writing side only. A look-ahead the service sends is kept when read, as the row
// PointWithLookAhead expects, so reading a step and writing it again does not give the same text.
TEST(PointStepJson, LeavesItsLookAheadBehind) {
    PointStep point{.sign = "Open the File menu",
                    .expect = {.type = "click"},
                    .ref = "e1",
                    .next = LookAhead{.name = "Export As…", .sign = "Choose Export As"}};
    const auto back = decodeText<DesktopStep>(encodeText(DesktopStep::point(point)));
    // Has to come after the encoding above. Cleared earlier, the look-ahead would never reach the
    // encoder and the comparison would prove nothing about it.
    point.next.reset();
    EXPECT_EQ(back, DesktopStep::point(point));
}

TEST(RequestFeatures, DefaultIsAnswerOnly) {
    EXPECT_EQ(DesktopStepRequest::defaultFeatures(), std::vector<std::string>{"answer"});
    // Compares an optional with a list, which is true only if the optional holds one; a new
    // request without features would fail here.
    EXPECT_EQ(DesktopStepRequest{}.features, DesktopStepRequest::defaultFeatures());
    EXPECT_FALSE(DesktopStepRequest{}.speechLanguage);
}

// ---- exact text ----

struct GoldenRow : test::NamedRow {
    // A function and not a finished string, so the encoding runs inside the test and its failure
    // is charged to this row.
    std::function<std::string()> encode;
    std::string text;
};

class Golden : public testing::TestWithParam<GoldenRow> {};

// Compares whole strings, so key order, spacing and the form of each number are all part of the
// contract. Adding or moving a key in a record means changing the texts below.
TEST_P(Golden, WritesKeysInOrderWithoutNulls) {
    EXPECT_EQ(GetParam().encode(), GetParam().text);
}

// Box values are doubles and keep a fraction, as in 109.0, while the window's whole numbers are
// written as 1568. Characters such as … and / appear unescaped. In FirstRequest the unset locale,
// elements and speechLanguage have no key, but the empty history is still written as [], because a
// request without it is refused on reading.
INSTANTIATE_TEST_SUITE_P(
    Texts, Golden,
    testing::ValuesIn(std::vector<GoldenRow>{
        {"FullRequest", [] { return encodeText(fullRequest()); },
         R"({"appKey":"ak_test_1","guideId":"0f8e3c1a-2b4d-4c6e-8f10-123456789abc",)"
         R"("goal":"How do I export this as a PDF?","locale":"en-GB",)"
         R"("app":{"name":"Document Viewer","bundleId":"org.gnome.Evince","version":"43.1"},)"
         R"("window":{"title":"report.pdf","width":1568,"height":980},"screenshot":"/9j/4A==",)"
         R"("elements":[)"
         R"({"ref":"e1","role":"menu item","name":"Export As…",)"
         R"("state":{"checked":false,"selected":true,"disabled":false,"expanded":true},"context":"File menu",)"
         R"("box":{"x":109.0,"y":109.0,"width":54.0,"height":22.0}},)"
         R"({"ref":"e2","role":"button","name":"Print","box":{"x":0.5,"y":2.25,"width":30.0,"height":40.0}}],)"
         R"("history":[)"
         R"({"step":{"kind":"point","sign":"Open the File menu",)"
         R"("expect":{"type":"click","hint":"top left","option":"Export"},"ref":"e1"},)"
         R"("outcome":{"type":"done"},"app":"Document Viewer","window":"report.pdf"},)"
         R"({"step":{"kind":"point","sign":"Click here","expect":{"type":"click"},)"
         R"("at":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}},)"
         R"("outcome":{"type":"other_action"},"app":"Document Viewer","window":""},)"
         R"({"step":{"kind":"ask","question":"Which pages?","choices":["All","Some"]},)"
         R"("outcome":{"type":"answered","answer":"All"},"app":"Document Viewer","window":"report.pdf"},)"
         R"({"step":{"kind":"answer","message":"It is in the File menu.","ref":"e1",)"
         R"("at":{"x":5.0,"y":6.0,"width":7.0,"height":8.0}},)"
         R"("outcome":{"type":"wrong_target"},"app":"Document Viewer","window":"report.pdf"}],)"
         R"("features":["answer","speech","speech-stream"],"speechLanguage":"en"})"},
        {"FirstRequest", [] { return encodeText(firstRequest()); },
         R"({"appKey":"ak_test_1","guideId":"0f8e3c1a-2b4d-4c6e-8f10-123456789abc",)"
         R"("goal":"How do I export this as a PDF?",)"
         R"("app":{"name":"Document Viewer","bundleId":"org.gnome.Evince"},)"
         R"("window":{"title":"report.pdf","width":1568,"height":980},"screenshot":"/9j/4A==",)"
         R"("history":[],"features":["answer"]})"},
        {"EmptyElementState", [] { return encodeText(ElementState{}); }, "{}"},
        {"Done", [] { return encodeText(DesktopStep::done("Saved.")); },
         R"({"kind":"done","message":"Saved."})"},
        {"GiveUp", [] { return encodeText(DesktopStep::giveUp("no_pdf", "Can't.")); },
         R"({"kind":"give_up","reason":"no_pdf","message":"Can't."})"},
    }),
    rowName);

// ---- reading what the service may send ----

std::string describe(const DesktopStep& step) {
    // Uses the test printer and not encodeText, which leaves out a look-ahead: two steps that
    // differ only there would look the same in a failure message.
    return testing::PrintToString(step);
}
std::string describe(const DesktopStepResponse& response) {
    // Hands over to the step overload above, so a look-ahead inside a response is not lost through
    // encodeText either.
    return describe(response.step);
}
std::string describe(const DesktopSpeechLine& line) {
    return line.speech ? "speech(" + line.speech->format + ", " + line.speech->audio + ")" : "no speech";
}
std::string describe(const ApiErrorBody& body) {
    return "error(" + body.error.code + ", " + body.error.message + ")";
}
// Serves the types without an overload of their own; for the others the plain functions above win
// over a template. A further overload has to stand before readsAs, since that function would
// otherwise not see it and would fall back to this one.
template <class T>
std::string describe(const T& value) {
    return encodeText(value);
}

// Turns an expected value into a check that works on text alone, so rows for different record
// types fit in one table. A text that is refused throws out of the check, and the test fails with
// that exception in place of a comparison.
template <class T>
std::function<testing::AssertionResult(const std::string&)> readsAs(T expected) {
    return [expected](const std::string& text) -> testing::AssertionResult {
        const T value = decodeText<T>(text);
        if (value == expected)
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "read as " << describe(value) << "\nexpected " << describe(expected);
    };
}

struct ReadRow : test::NamedRow {
    std::string text;
    // Made by readsAs, which has the expected value stored inside it; the row itself holds just
    // the JSON.
    std::function<testing::AssertionResult(const std::string&)> check;
};

class Reads : public testing::TestWithParam<ReadRow> {};

TEST_P(Reads, Leniently) {
    EXPECT_TRUE(GetParam().check(GetParam().text)) << GetParam().text;
}

// What is tolerated on reading: any key order, unknown keys, and null in place of an optional
// value. In KeysOfOtherKindsIgnored the number under reason does no harm, since a done step has no
// use for that key. A look-ahead that is incomplete, mistyped or not an object is dropped and the
// point survives. That leniency belongs to next: a mistyped context or choices refuses the whole
// record, as the refusal rows show.
INSTANTIATE_TEST_SUITE_P(
    Records, Reads,
    testing::ValuesIn(std::vector<ReadRow>{
        {"BoxFromIntegersInAnyOrder", R"({"height":4,"width":3,"y":2,"x":1})", readsAs(Box{1, 2, 3, 4})},
        {"WindowFromIntegers", R"({"title":"t","width":1568,"height":980})",
         readsAs(DesktopWindow{"t", 1568, 980})},
        {"NullOptionalsAreAbsent",
         R"({"ref":"e1","role":"button","name":"Save","state":null,"context":null,"box":{"x":109,"y":109,"width":54,"height":22}})",
         readsAs(element("e1", "Save"))},
        {"NullStatesAreUnknown", R"({"checked":null,"selected":true,"disabled":null})",
         readsAs(ElementState{.selected = true})},
        {"UnknownKeysIgnored", R"({"name":"Files","bundleId":"org.gnome.Nautilus","build":7,"version":null})",
         readsAs(DesktopApp{.name = "Files", .bundleId = "org.gnome.Nautilus"})},
        {"KeysOfOtherKindsIgnored", R"({"kind":"done","message":"Saved.","sign":"x","ref":"e1","reason":5})",
         readsAs(DesktopStep::done("Saved."))},
        {"GiveUpKind", R"({"kind":"give_up","reason":"r","message":"m"})",
         readsAs(DesktopStep::giveUp("r", "m"))},
        {"PointWithLookAhead",
         R"({"kind":"point","sign":"Open the File menu","expect":{"type":"click"},"ref":"e1",)"
         R"("next":{"name":"Export As…","sign":"Choose Export As"}})",
         readsAs(DesktopStep::point(PointStep{.sign = "Open the File menu",
                                              .expect = {.type = "click"},
                                              .ref = "e1",
                                              .next = LookAhead{"Export As…", "Choose Export As"}}))},
        {"PointWithNullAt",
         R"({"kind":"point","sign":"Open the File menu","expect":{"type":"click"},"ref":"e1","at":null})",
         readsAs(pointAtRef("e1"))},
        {"LookAheadWithoutSignIsAbsent",
         R"({"kind":"point","sign":"Open the File menu","expect":{"type":"click"},"ref":"e1","next":{"name":"Export"}})",
         readsAs(pointAtRef("e1"))},
        {"LookAheadMistypedIsAbsent",
         R"({"kind":"point","sign":"Open the File menu","expect":{"type":"click"},"ref":"e1","next":{"name":5,"sign":"s"}})",
         readsAs(pointAtRef("e1"))},
        {"LookAheadNotAnObjectIsAbsent",
         R"({"kind":"point","sign":"Click here","expect":{"type":"click"},"at":{"x":1,"y":2,"width":3,"height":4},"next":"Export"})",
         readsAs(pointAtBox({1, 2, 3, 4}))},
        {"AnswerWithNeitherRefNorAt", R"({"kind":"answer","message":"m"})",
         readsAs(DesktopStep::answer("m"))},
        {"AnswerWithRefAndAt",
         R"({"kind":"answer","message":"m","ref":"e1","at":{"x":1,"y":2,"width":3,"height":4}})",
         readsAs(DesktopStep::answer("m", "e1", Box{1, 2, 3, 4}))},
        {"AskWithNullChoices", R"({"kind":"ask","question":"q","choices":null})",
         readsAs(DesktopStep::ask("q"))},
        {"RequestWithoutOptionals",
         R"({"appKey":"ak_test_1","guideId":"0f8e3c1a-2b4d-4c6e-8f10-123456789abc",)"
         R"("goal":"How do I export this as a PDF?","locale":null,)"
         R"("app":{"name":"Document Viewer","bundleId":"org.gnome.Evince"},)"
         R"("window":{"title":"report.pdf","width":1568,"height":980},"screenshot":"/9j/4A==","history":[]})",
         readsAs([] {
             auto request = firstRequest();
             // Absent features must read as no list. The default ["answer"] applies to a request
             // built in code, not to one that was decoded without the key.
             request.features.reset();
             return request;
         }())},
        {"Response",
         R"({"step":{"kind":"point","sign":"Open the File menu","expect":{"type":"click"},"ref":"e1",)"
         R"("next":{"name":"Export As…","sign":"Choose Export As"}},"id":"x"})",
         readsAs(DesktopStepResponse{
             DesktopStep::point(PointStep{.sign = "Open the File menu",
                                          .expect = {.type = "click"},
                                          .ref = "e1",
                                          .next = LookAhead{"Export As…", "Choose Export As"}})})},
        {"SpeechLine", R"({"speech":{"format":"mp3","audio":"SUQz","seconds":1.5}})",
         readsAs(DesktopSpeechLine{DesktopSpeech{"mp3", "SUQz"}})},
        {"OtherLineHasNoSpeech", R"({"pcm":"AAAA"})", readsAs(DesktopSpeechLine{})},
        {"NullSpeech", R"({"speech":null})", readsAs(DesktopSpeechLine{})},
        {"ErrorBody", R"({"error":{"code":"out_of_credits","message":"No credits left.","status":402}})",
         readsAs(ApiErrorBody{{"out_of_credits", "No credits left."}})},
    }),
    rowName);

// ---- refusals ----

using Decode = void (*)(const std::string&);

// Throws the value away, since these rows care about nothing but the exception. Each instantiation
// has the same signature, so a plain function pointer can stand for any record type in the table.
template <class T>
void decode(const std::string& text) {
    (void)decodeText<T>(text);
}

struct RefusalRow : test::NamedRow {
    Decode decode;
    std::string text;
    std::optional<std::string> description; // only where the wire fixes one
};

class Refusals : public testing::TestWithParam<RefusalRow> {};

// Takes a DecodingError as the one proper way to refuse. Any other exception is not caught here
// and fails the test, and so does a text that decodes after all.
TEST_P(Refusals, FailTheWholeRecord) {
    const RefusalRow& row = GetParam();
    try {
        row.decode(row.text);
        ADD_FAILURE() << "decoded " << row.text;
    } catch (const DecodingError& error) {
        // Without a description the row accepts any wording, so messages that come from the JSON
        // reader may change freely. The ones given are fixed to the letter.
        if (row.description) {
            EXPECT_EQ(error.what(), *row.description);
        }
    }
}

const std::string pointNeedsOne = "a point needs exactly one of ref and at";

// Null counts as absent, so PointWithBothNull has neither ref nor at, and its valid look-ahead
// does not make up for that. Kinds and outcomes are matched by exact case: giveUp and Done are
// unknown. The message repeats the value read, which is why the one for an empty kind ends in a
// space, and it stays the same when the step or outcome sits inside a larger record. Window sizes
// must be whole, so 3.5 is refused, and 1e400 is too large for a double, whose limit is near
// 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Records, Refusals,
    testing::ValuesIn(std::vector<RefusalRow>{
        {"PointWithRefAndAt", decode<DesktopStep>,
         R"({"kind":"point","sign":"s","expect":{"type":"click"},"ref":"e1","at":{"x":1,"y":2,"width":3,"height":4}})",
         pointNeedsOne},
        {"PointWithNeither", decode<DesktopStep>, R"({"kind":"point","sign":"s","expect":{"type":"click"}})",
         pointNeedsOne},
        {"PointWithBothNull", decode<DesktopStep>,
         R"({"kind":"point","sign":"s","expect":{"type":"click"},"ref":null,"at":null,"next":{"name":"n","sign":"s"}})",
         pointNeedsOne},
        {"CamelCaseGiveUp", decode<DesktopStep>, R"({"kind":"giveUp","reason":"r","message":"m"})",
         "unknown step kind giveUp"},
        {"EmptyKind", decode<DesktopStep>, R"({"kind":"","message":"m"})", "unknown step kind "},
        {"UnknownKindInsideResponse", decode<DesktopStepResponse>,
         R"({"step":{"kind":"Done","message":"m"}})", "unknown step kind Done"},
        {"UnknownOutcome", decode<DesktopOutcome>, R"({"type":"skipped"})", "unknown outcome skipped"},
        {"OutcomeInOtherCase", decode<DesktopOutcome>, R"({"type":"Done"})", "unknown outcome Done"},
        {"UnknownOutcomeInsideRequest", decode<DesktopStepRequest>,
         R"({"appKey":"k","guideId":"g","goal":"q","app":{"name":"a","bundleId":"b"},)"
         R"("window":{"title":"t","width":1,"height":1},"screenshot":"",)"
         R"("history":[{"step":{"kind":"done","message":"m"},"outcome":{"type":"cancelled"},"app":"a","window":"w"}]})",
         "unknown outcome cancelled"},
        {"AnsweredWithoutAnswer", decode<DesktopOutcome>, R"({"type":"answered"})", std::nullopt},
        {"AnsweredWithNullAnswer", decode<DesktopOutcome>, R"({"type":"answered","answer":null})",
         std::nullopt},
        {"OutcomeWithoutType", decode<DesktopOutcome>, R"({"answer":"a"})", std::nullopt},
        {"StepWithoutKind", decode<DesktopStep>, R"({"message":"m"})", std::nullopt},
        {"KindNotAString", decode<DesktopStep>, R"({"kind":1,"message":"m"})", std::nullopt},
        {"PointWithoutExpect", decode<DesktopStep>, R"({"kind":"point","sign":"s","ref":"e1"})",
         std::nullopt},
        {"PointWithStringExpect", decode<DesktopStep>,
         R"({"kind":"point","sign":"s","expect":"click","ref":"e1"})", std::nullopt},
        {"PointWithMistypedAt", decode<DesktopStep>,
         R"({"kind":"point","sign":"s","expect":{"type":"click"},"at":{"x":"1","y":2,"width":3,"height":4}})",
         std::nullopt},
        {"AskWithoutQuestion", decode<DesktopStep>, R"({"kind":"ask","choices":["a"]})", std::nullopt},
        {"AskWithChoicesNotAList", decode<DesktopStep>, R"({"kind":"ask","question":"q","choices":"a"})",
         std::nullopt},
        {"AskWithANumberChoice", decode<DesktopStep>, R"({"kind":"ask","question":"q","choices":["a",2]})",
         std::nullopt},
        {"DoneWithNullMessage", decode<DesktopStep>, R"({"kind":"done","message":null})", std::nullopt},
        {"GiveUpWithoutReason", decode<DesktopStep>, R"({"kind":"give_up","message":"m"})", std::nullopt},
        {"BoxWithoutHeight", decode<Box>, R"({"x":1,"y":2,"width":3})", std::nullopt},
        {"BoxWithStringNumber", decode<Box>, R"({"x":"1","y":2,"width":3,"height":4})", std::nullopt},
        {"WindowWithFractionalWidth", decode<DesktopWindow>, R"({"title":"t","width":3.5,"height":4})",
         std::nullopt},
        {"WindowWithStringHeight", decode<DesktopWindow>, R"({"title":"t","width":3,"height":"4"})",
         std::nullopt},
        {"StateWithStringFlag", decode<ElementState>, R"({"checked":"yes"})", std::nullopt},
        {"StateWithNumberFlag", decode<ElementState>, R"({"disabled":1})", std::nullopt},
        {"ElementWithoutBox", decode<DesktopElement>, R"({"ref":"e1","role":"button","name":"Save"})",
         std::nullopt},
        {"ElementWithNullName", decode<DesktopElement>,
         R"({"ref":"e1","role":"button","name":null,"box":{"x":1,"y":2,"width":3,"height":4}})",
         std::nullopt},
        {"ElementWithMistypedContext", decode<DesktopElement>,
         R"({"ref":"e1","role":"button","name":"Save","context":5,"box":{"x":1,"y":2,"width":3,"height":4}})",
         std::nullopt},
        {"AppWithNullBundleId", decode<DesktopApp>, R"({"name":"a","bundleId":null})", std::nullopt},
        {"ActionWithoutType", decode<ExpectedAction>, R"({"hint":"h"})", std::nullopt},
        {"LookAheadWithoutSign", decode<LookAhead>, R"({"name":"n"})", std::nullopt},
        {"EntryWithoutWindow", decode<DesktopHistoryEntry>,
         R"({"step":{"kind":"done","message":"m"},"outcome":{"type":"done"},"app":"a"})", std::nullopt},
        {"RequestWithoutHistory", decode<DesktopStepRequest>,
         R"({"appKey":"k","guideId":"g","goal":"q","app":{"name":"a","bundleId":"b"},)"
         R"("window":{"title":"t","width":1,"height":1},"screenshot":""})",
         std::nullopt},
        {"RequestWithABrokenElement", decode<DesktopStepRequest>,
         R"({"appKey":"k","guideId":"g","goal":"q","app":{"name":"a","bundleId":"b"},)"
         R"("window":{"title":"t","width":1,"height":1},"screenshot":"","elements":[{"ref":"e1"}],"history":[]})",
         std::nullopt},
        {"RequestWithFractionalWindow", decode<DesktopStepRequest>,
         R"({"appKey":"k","guideId":"g","goal":"q","app":{"name":"a","bundleId":"b"},)"
         R"("window":{"title":"t","width":1568.5,"height":1},"screenshot":"","history":[]})",
         std::nullopt},
        {"ResponseWithoutStep", decode<DesktopStepResponse>, R"({"speech":{"format":"mp3","audio":""}})",
         std::nullopt},
        {"SpeechWithoutAudio", decode<DesktopSpeechLine>, R"({"speech":{"format":"mp3"}})", std::nullopt},
        {"ErrorWithoutMessage", decode<ApiErrorBody>, R"({"error":{"code":"rate_limited"}})", std::nullopt},
        {"ErrorNotAnObject", decode<ApiErrorBody>, R"({"error":"rate_limited"})", std::nullopt},
        {"StepNotAnObject", decode<DesktopStep>, R"(["point"])", std::nullopt},
        {"NotJson", decode<DesktopStep>, R"({"kind":"done",)", std::nullopt},
        {"NumberBeyondDouble", decode<Box>, R"({"x":1e400,"y":2,"width":3,"height":4})", std::nullopt},
    }),
    rowName);

// ---- numbers that JSON cannot carry ----

template <class T>
std::function<void()> encoding(T value) {
    // Encoding has to wait for the test body. Run while the table is built, the exception these
    // rows expect would be thrown outside EXPECT_THROW.
    return [value] { (void)encodeText(value); };
}

struct NotFiniteRow : test::NamedRow {
    std::function<void()> encode;
};

class NotFinite : public testing::TestWithParam<NotFiniteRow> {};

TEST_P(NotFinite, IsRefusedOnEncoding) {
    EXPECT_THROW(GetParam().encode(), EncodingError);
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Places the box two levels down, in an element inside the optional list of a request, to show
// that the error comes out through the enclosing records.
DesktopStepRequest requestWithElementAt(Box box) {
    DesktopStepRequest request = firstRequest();
    request.elements = std::vector<DesktopElement>{element("e1", "Save", {}, box)};
    return request;
}

// The first four rows spoil one field each, so a check that skips a single coordinate is noticed.
// They mix NaN with both signs of infinity. The last three repeat it through the records that
// carry a box.
INSTANTIATE_TEST_SUITE_P(Boxes, NotFinite,
                         testing::ValuesIn(std::vector<NotFiniteRow>{
                             {"XNaN", encoding(Box{notANumber, 0, 1, 1})},
                             {"YInfinite", encoding(Box{0, infinity, 1, 1})},
                             {"WidthMinusInfinite", encoding(Box{0, 0, -infinity, 1})},
                             {"HeightNaN", encoding(Box{0, 0, 1, notANumber})},
                             {"InPointStep", encoding(pointAtBox({notANumber, 0, 1, 1}))},
                             {"InAnswerStep", encoding(DesktopStep::answer("m", {}, Box{0, 0, infinity, 1}))},
                             {"InRequestElement", encoding(requestWithElementAt({0, 0, 1, infinity}))},
                         }),
                         rowName);

// ---- look-ahead matching ----

struct PlainRow : test::NamedRow {
    std::string text;
    // The form in which names are compared, not one meant for display.
    std::string plain;
};

class Plain : public testing::TestWithParam<PlainRow> {};

// The same form underlies find, so a change in any row below also changes which elements a
// look-ahead can match.
TEST_P(Plain, Normalises) {
    EXPECT_EQ(LookAhead::plain(GetParam().text), GetParam().plain);
}

// The rows fit one order of steps: trim the ends, remove one …, trim spaces, remove one "...",
// trim spaces, and use lower case. "Print... …" loses both and gives "print", but "Save… ..."
// loses just the full stops, because the … is not at the end when its turn comes. The trim after
// an ellipsis takes spaces and not breaks, so "Save \n…" keeps " \n". İ becomes two characters, i
// and a combining dot, so the result can have more characters than the input.
INSTANTIATE_TEST_SUITE_P(Names, Plain,
                         testing::ValuesIn(std::vector<PlainRow>{
                             {"AlreadyPlain", "export", "export"},
                             {"SpacesAndEllipsis", "  Save As…  ", "save as"},
                             {"SpaceBeforeEllipsis", "Open …", "open"},
                             {"ThreeFullStops", "Export...", "export"},
                             {"EllipsisThenFullStops", "Save… ...", "save…"},
                             {"FullStopsThenEllipsis", "Print... …", "print"},
                             {"OnlyOneEllipsisRemoved", "Wait……", "wait…"},
                             {"OnlyThreeFullStopsRemoved", "Wait....", "wait."},
                             {"LineBreaksAtTheEnds", "\n\tSave\r\n", "save"},
                             {"LineBreakKeptBeforeEllipsis", "Save \n…", "save \n"},
                             {"OnlyAnEllipsis", " … ", ""},
                             {"NonAsciiUpperCase", "ÅRSRAPPORT ÖFFNEN…", "årsrapport öffnen"},
                             {"FullLowerCaseMapping", "İSTANBUL", "i\u0307stanbul"},
                             {"NonBreakingSpaces", "\u00A0Save As\u00A0…\u00A0", "save as"},
                             {"IdeographicSpaceAndLineSeparator", "\u3000保存\u2028", "保存"},
                             {"InnerSpacesKept", "Save  As", "save  as"},
                         }),
                         rowName);

// Always yields a state, even for std::nullopt; that case is a known state with an unknown flag,
// unlike an element that has no state.
ElementState disabled(std::optional<bool> value) {
    return ElementState{.disabled = value};
}

struct FindRow : test::NamedRow {
    std::string lookAheadName;
    std::vector<DesktopElement> elements;
    // std::nullopt when the look-ahead must find nothing, be it for want of a match or because
    // several are left.
    std::optional<std::string> found; // ref of the element found
};

class Find : public testing::TestWithParam<FindRow> {};

TEST_P(Find, PicksTheOneEnabledMatch) {
    const FindRow& row = GetParam();
    const auto found = LookAhead{.name = row.lookAheadName, .sign = "s"}.find(row.elements);
    // Compares refs in place of whole elements, so that a row can name its expected result
    // briefly; the block below then checks the rest of the element.
    EXPECT_EQ(found ? std::optional(found->ref) : std::nullopt, row.found);
    if (found) {
        // Looks the element up by ref and takes the first hit, so refs have to be unique within a
        // row.
        const auto original = std::ranges::find(row.elements, found->ref, &DesktopElement::ref);
        EXPECT_TRUE(*found == *original) << "the element comes back whole, not normalised";
    }
}

// Both names are made plain first: "Save As…" and "  save as... " each become "save as". The whole
// name has to agree, so "Export" does not find "Export PDF". Disabled elements drop out before the
// matches are counted, which leaves e2 as the single one in OtherOfTwoDisabled, whereas two
// enabled matches give no result and not the first. An unknown flag counts as enabled. The key " …
// " is empty once plain and finds nothing, even though both names there are empty too.
INSTANTIATE_TEST_SUITE_P(
    Elements, Find,
    testing::ValuesIn(std::vector<FindRow>{
        {"OneMatch", "Export", {element("e1", "Print"), element("e2", "Export")}, "e2"},
        {"PlainNamesMatch", "Save As…", {element("e1", "  save as... ")}, "e1"},
        {"NoMatch", "Export", {element("e1", "Export PDF")}, std::nullopt},
        {"NoElements", "Export", {}, std::nullopt},
        {"TwoDifferingInCase", "Export", {element("e1", "Export"), element("e2", "EXPORT")}, std::nullopt},
        {"OtherOfTwoDisabled",
         "Export",
         {element("e1", "Export", disabled(true)), element("e2", "EXPORT")},
         "e2"},
        {"DisabledUnknownCountsAsEnabled", "Export", {element("e1", "Export", disabled(std::nullopt))}, "e1"},
        {"DisabledFalse", "Export", {element("e1", "Export", disabled(false))}, "e1"},
        {"OnlyMatchDisabled", "Export", {element("e1", "Export", disabled(true))}, std::nullopt},
        {"EmptyKey", " … ", {element("e1", ""), element("e2", "…")}, std::nullopt},
    }),
    rowName);

struct ConfirmsRow : test::NamedRow {
    // The step that arrives afterwards, to be compared with the element a look-ahead had found.
    DesktopStep step;
    bool confirms;
};

class Confirms : public testing::TestWithParam<ConfirmsRow> {};

// The element the rows are checked against: x from 10 to 30, y from 10 to 30.
TEST_P(Confirms, OnlyAClickOnTheElement) {
    // The element's ref and box are both given, because a step may point by either. A ref has to
    // be equal in full, so e70 does not pass for e7.
    EXPECT_EQ(LookAhead::confirms(GetParam().step, element("e7", "Export", {}, Box{10, 10, 20, 20})),
              GetParam().confirms);
}

// A box counts by its centre, and the edges belong to the element. {28, 15, 4, 10} has its centre
// at x = 28 + 4 / 2 = 30, on the right edge, and confirms; starting at 28.5 it lies at 30.5 and
// does not. {15, 5, 4, 9} has y = 9.5, just above the top edge at 10. {25, 25, 20, 20} overlaps
// the element, but its centre is at 35, 35. The type has to be exactly "click", and an answer
// never confirms here, even with the right ref and a box inside.
INSTANTIATE_TEST_SUITE_P(Steps, Confirms,
                         testing::ValuesIn(std::vector<ConfirmsRow>{
                             {"SameRef", pointAtRef("e7"), true},
                             {"OtherRef", pointAtRef("e70"), false},
                             {"CapitalClick", pointAtRef("e7", "Click"), false},
                             {"NotAClick", pointAtRef("e7", "type"), false},
                             {"CentreInside", pointAtBox({12, 12, 4, 4}), true},
                             {"CentreOnRightEdge", pointAtBox({28, 15, 4, 10}), true},
                             {"CentreOnLeftAndTopEdges", pointAtBox({8, 8, 4, 4}), true},
                             {"CentreOnBottomEdge", pointAtBox({15, 25, 4, 10}), true},
                             {"CentreJustRight", pointAtBox({28.5, 15, 4, 10}), false},
                             {"CentreJustAbove", pointAtBox({15, 5, 4, 9}), false},
                             {"OverlapWithoutCentre", pointAtBox({25, 25, 20, 20}), false},
                             {"BoxClickNotAClick", pointAtBox({12, 12, 4, 4}, "type"), false},
                             {"AnswerAboutTheElement",
                              DesktopStep::answer("That one.", "e7", Box{12, 12, 4, 4}), false},
                             {"Done", DesktopStep::done("Saved."), false},
                         }),
                         rowName);

} // namespace
} // namespace kestrio

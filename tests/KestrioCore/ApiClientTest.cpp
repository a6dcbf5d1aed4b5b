/*
 * Runs the client against a local HTTP server that plays queued replies, and checks both what the
 * client sent and what it made of the answer. A step call reads the first line of the body as the
 * step; in an event stream the lines behind it stay unread or buffered until the answer's speech
 * getters ask for them. The fixture builds a new client from its current fields on each call, so a
 * test sets those fields and queues its replies first. Gates hold back parts of a reply, which
 * lets a test fix the order of events between server and client. Later tests run the guide loop
 * over the same client and check release versions.
 */
#include "KestrioCore/ApiClient.h"

#include "KestrioCore/Crypto.h"
#include "KestrioCore/GuideLoop.h"
#include "support/GuideFakes.h"
#include "support/Printers.h"
#include "support/RowName.h"
#include "support/SampleRequest.h"
#include "support/StepServer.h"
#include "tools/stepd/StepService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

namespace kestrio {
namespace {

using test::errorReply;
using test::Gate;
using test::jsonReply;
using test::Received;
using test::Reply;
using test::streamReply;

const std::string pointLine =
    R"({"step":{"kind":"point","sign":"Click File","expect":{"type":"click"},"ref":"e1",)"
    R"("next":{"name":"Export","sign":"Choose Export"}}})";
const std::string askLine = R"({"step":{"kind":"ask","question":"Which format?"}})";
const std::string doneLine = R"({"step":{"kind":"done","message":"Exported"}})";

// The key is "speech" or "next". The bytes need not be real WAV data, as the tests only compare
// them after decoding: "sign" travels as "c2lnbg==".
std::string audioLine(const std::string& key, const std::string& bytes) {
    const Bytes raw(bytes.begin(), bytes.end());
    return jsonText(Json{{key, Json{{"format", "wav"}, {"audio", Crypto::base64Encode(raw)}}}});
}
// One chunk of a streamed speech; "ab" becomes {"pcm":"YWI="}.
std::string pcmLine(const std::string& bytes) {
    const Bytes raw(bytes.begin(), bytes.end());
    return jsonText(Json{{"pcm", Crypto::base64Encode(raw)}});
}
std::optional<SpokenAudio> file(const std::string& bytes) {
    return SpokenAudio::file(Bytes(bytes.begin(), bytes.end()));
}

// Waits for a blocking call on another thread, with a bound that only guards against a hang.
template <class F>
auto within(F call) {
    auto future = std::async(std::launch::async, std::move(call));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        ADD_FAILURE() << "the call did not return";
    // Hands on the result or the exception of the call. After a recorded failure it still waits,
    // since ADD_FAILURE does not leave the function.
    return future.get();
}

class ApiClientTest : public ::testing::Test {
public:
    // Gates a reply may wait on: declared before the server, which must not outlive them.
    Gate never;
    Gate later;
    // One gate for the head of the reply and five for the pieces of its body, opened in this order
    // by the timeout test.
    std::array<Gate, 6> paced;
    // Members are destroyed in reverse order, so the server goes before the gates its replies
    // point to.
    test::StepServer server;
    std::optional<std::string> evalModel;
    // In seconds, and longer than the 20 s that the tests wait for a result, so this default
    // cannot be what ends a held call within such a wait.
    double stepTimeout = 25;

    ApiClient client(std::string suffix = "") const {
        return ApiClient(server.base() + suffix, nullptr, evalModel, stepTimeout);
    }
    // The client is a temporary and is gone when this returns. The speech getters of the answer
    // are called after that, so they must not depend on it.
    StepAnswer answer(std::stop_token stop = {}) { return client().answer(test::sampleRequest(), stop); }
    // Other exceptions pass through to the test. If nothing is thrown, the recorded failure makes
    // the test fail even where badAnswer, returned only to have a value, is the expected one.
    ApiFailure failureOf(std::function<void()> call) {
        try {
            call();
        } catch (const ApiFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << "no ApiFailure";
        return ApiFailure::badAnswer();
    }
};

// ---- the exchange ----

struct BaseRow : test::NamedRow {
    std::string suffix;
    std::string path;
};

class ApiClientBase : public ApiClientTest, public ::testing::WithParamInterface<BaseRow> {};

TEST_P(ApiClientBase, PostsTheRequestBelowTheBase) {
    evalModel = "model-7";
    server.reply(jsonReply(doneLine));

    EXPECT_EQ(client(GetParam().suffix).next(test::sampleRequest(), {}), DesktopStep::done("Exported"));

    const auto received = server.received();
    // Stops the test here if the count is wrong, as the lines below index into the list.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, GetParam().path);
    EXPECT_EQ(received[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(received[0].headers.at("x-kestrio-eval-model"), "model-7");
    EXPECT_FALSE(received[0].headers.contains("authorization"));
    EXPECT_EQ(received[0].body, encodeText(test::sampleRequest()));
}

// A base path is kept in front of the route, and a slash at its end must not be doubled.
INSTANTIATE_TEST_SUITE_P(Rows, ApiClientBase,
                         ::testing::Values(BaseRow{"Origin", "", "/v1/desktop/step"},
                                           BaseRow{"Prefix", "/api", "/api/v1/desktop/step"},
                                           BaseRow{"PrefixWithSlash", "/api/", "/api/v1/desktop/step"}),
                         test::rowName);

TEST_F(ApiClientTest, NoEvalModelHeaderWithoutOne) {
    server.reply(jsonReply(doneLine));
    answer();
    EXPECT_FALSE(server.received().at(0).headers.contains("x-kestrio-eval-model"));
}

TEST_F(ApiClientTest, PlainJsonAnswerHasNoSpeechEvenWithMoreLines) {
    // The speech line does follow in this body, yet no getter may appear: the type of the reply
    // decides, not what its later lines hold.
    server.reply(jsonReply(pointLine, {audioLine("speech", "RIFF")}));
    const StepAnswer step = answer();
    EXPECT_TRUE(step.step.as<PointStep>());
    EXPECT_FALSE(step.speech);
    EXPECT_FALSE(step.nextSpeech);
}

TEST_F(ApiClientTest, EventStreamPointHasBothGettersAndAskOnlySpeech) {
    // The replies are used in the order they were queued, one for each call of answer().
    server.reply(streamReply({pointLine, audioLine("speech", "sign"), audioLine("next", "ahead")}));
    server.reply(streamReply({askLine, audioLine("speech", "question")}));

    const StepAnswer point = answer();
    ASSERT_TRUE(point.speech && point.nextSpeech);
    // Asked for in the opposite order to the body: the "speech" line comes first and has to be
    // kept while the reader goes on to "next".
    EXPECT_EQ(point.nextSpeech(), file("ahead"));
    EXPECT_EQ(point.speech(), file("sign"));
    EXPECT_EQ(point.speech(), file("sign")); // kept for the object's life

    const StepAnswer ask = answer();
    ASSERT_TRUE(ask.speech);
    // An ask step has no following step to prepare, so it gets no second getter even in an event
    // stream.
    EXPECT_FALSE(ask.nextSpeech);
    EXPECT_EQ(ask.speech(), file("question"));
}

// The lines follow an ask step. An absent audio means that the getter exists but yields nothing,
// which differs from having no getter.
struct SpeechRow : test::NamedRow {
    std::vector<std::string> lines;
    std::optional<SpokenAudio> speech;
};

class ApiClientSpeech : public ApiClientTest, public ::testing::WithParamInterface<SpeechRow> {};

TEST_P(ApiClientSpeech, SpeechLinesGiveTheAudioOrNothing) {
    std::vector<std::string> lines{askLine};
    lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
    server.reply(streamReply(lines));
    const StepAnswer step = answer();
    ASSERT_TRUE(step.speech);
    EXPECT_EQ(step.speech(), GetParam().speech);
}

// Lines that are no JSON, no object or have no known key are skipped until the speech comes. The
// line break in "QUJD\nRA==" is a JSON escape, so it reaches the base64 decoder, which must refuse
// it, although "QUJDRA==" would decode to "ABCD". After a speechEnd without chunks, later audio no
// longer counts.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApiClientSpeech,
    ::testing::Values(
        SpeechRow{"NoSpeechLine", {}, std::nullopt},
        SpeechRow{"SpeechAfterOtherLines",
                  {"not json", "[1,2]", "{}", R"({"other":1})", audioLine("speech", "x")},
                  file("x")},
        SpeechRow{"BadBase64", {R"({"speech":{"format":"wav","audio":"not base64!"}})"}, std::nullopt},
        SpeechRow{
            "Base64WithLineBreak", {R"({"speech":{"format":"wav","audio":"QUJD\nRA=="}})"}, std::nullopt},
        SpeechRow{"AudioMissing", {R"({"speech":{"format":"wav"}})"}, std::nullopt},
        SpeechRow{
            "SpeechEndWithoutChunks", {R"({"speechEnd":true})", audioLine("speech", "late")}, std::nullopt}),
    test::rowName);

TEST_F(ApiClientTest, PcmChunksStreamFromTheFirstUntilSpeechEnd) {
    Reply reply = streamReply({askLine, pcmLine("ab")});
    // Held back until the test opens the gate, so the speech can only be handed over on the
    // strength of the first chunk.
    reply.body.push_back({pcmLine("cd") + "\n", &later});
    reply.body.push_back({R"({"pcm":"not base64"})"
                          "\n"});
    reply.body.push_back({R"({"speechEnd":1})"
                          "\n"});
    reply.body.push_back({pcmLine("late") + "\n"});
    server.reply(reply);

    const StepAnswer step = answer();
    const std::optional<SpokenAudio> speech = within([&] { return step.speech(); });
    ASSERT_TRUE(speech);
    const auto* samples = std::get_if<SpokenAudio::Samples>(&speech->value);
    ASSERT_TRUE(samples); // handed over while the rest of the body is still held back
    EXPECT_EQ(samples->stream->next(), (Bytes{'a', 'b'}));
    // Must come after the first chunk has been read; opened earlier, the test would also pass for
    // a client that waits for the whole body.
    later.open();
    EXPECT_EQ(samples->stream->next(), (Bytes{'c', 'd'}));
    // Neither the chunk that is no base64 nor the one behind speechEnd may come out.
    EXPECT_EQ(samples->stream->next(), std::nullopt);
}

TEST_F(ApiClientTest, PcmStreamEndsWithTheBody) {
    Reply reply = streamReply({askLine, pcmLine("ab")});
    reply.drop = Reply::Drop::midBody;
    server.reply(reply);
    // The StepAnswer is a temporary that ends with this statement, so the stream has to stay
    // readable without it.
    const auto speech = answer().speech();
    ASSERT_TRUE(speech);
    const auto& stream = std::get<SpokenAudio::Samples>(speech->value).stream;
    EXPECT_EQ(stream->next(), (Bytes{'a', 'b'}));
    // A cut connection ends a stream already under way like a normal end, not with an exception.
    // The call is bounded because a missing end would leave it waiting.
    EXPECT_EQ(within([&] { return stream->next(); }), std::nullopt);
}

TEST_F(ApiClientTest, WaitingCallersAreAllResumedWithTheSameAudio) {
    Reply reply = streamReply({pointLine});
    reply.body.push_back({audioLine("next", "ahead") + "\n", &later});
    reply.body.push_back({audioLine("speech", "sign") + "\n"});
    server.reply(reply);
    const StepAnswer step = answer();

    std::vector<std::future<std::optional<SpokenAudio>>> waiting;
    // Even numbers wait for "next" and odd ones for "speech", two callers each. std::async copies
    // the getter, so all copies must share one reader and its results.
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::async(std::launch::async, i % 2 ? step.speech : step.nextSpeech));
    // Some callers may not have started waiting yet; those that come late must get the same audio
    // as those already blocked.
    later.open();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(waiting[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(waiting[i].get(), i % 2 ? file("sign") : file("ahead"));
    }
}

// While the reader decodes a large "next" line the transfer runs ahead: a short line and the
// start of a speech line longer than the read-ahead pile up and hold it back. Reading the short
// line must let the rest of the long one in.
TEST_F(ApiClientTest, LongSpeechLineBehindAShortLineArrivesWhole) {
    // Base64 adds a third: 1 MiB becomes 1,398,104 characters on the line, and the 400 KiB of the
    // speech become 546,136.
    const std::string ahead(1024 * 1024, 'a');
    const std::string sound(400 * 1024, 's');
    server.reply(
        streamReply({pointLine, audioLine("next", ahead), R"({"other":1})", audioLine("speech", sound)}));

    const StepAnswer step = answer();
    EXPECT_EQ(within([&] { return step.nextSpeech(); }), file(ahead));
    auto heard = std::async(std::launch::async, [&] { return step.speech(); });
    ASSERT_EQ(heard.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(heard.get(), file(sound));
}

TEST_F(ApiClientTest, SpeechIsReadAfterTheCallersStop) {
    std::stop_source stop;
    server.reply(streamReply({askLine, audioLine("speech", "question")}));
    const StepAnswer step = answer(stop.get_token());
    // The token covers the step call only. A stop that comes once the step has been returned must
    // not cost the caller its audio.
    stop.request_stop();
    EXPECT_EQ(step.speech(), file("question"));
}

// The step is complete before the connection breaks, so it is returned as usual. The loss shows
// only in the getter, which gives nothing instead of throwing.
TEST_F(ApiClientTest, BodyEndingAfterTheStepLeavesItsSpeechAbsent) {
    Reply reply = streamReply({askLine});
    reply.drop = Reply::Drop::midBody;
    server.reply(reply);
    const StepAnswer step = answer();
    EXPECT_EQ(step.step, DesktopStep::ask("Which format?"));
    EXPECT_EQ(within([&] { return step.speech(); }), std::nullopt);
}

// ---- failures ----

struct FailureRow : test::NamedRow {
    std::vector<Reply> replies;
    ApiFailure failure;
    // The number of requests the server has seen, which tells a retried failure from a final one.
    std::size_t attempts;
};

Reply dropped(Reply::Drop drop) {
    Reply reply = jsonReply(doneLine);
    reply.drop = drop;
    return reply;
}

class ApiClientFailure : public ApiClientTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ApiClientFailure, StepFailuresMapAndRetryOnlyTheNetwork) {
    for (const auto& reply : GetParam().replies)
        server.reply(reply);
    EXPECT_EQ(failureOf([&] { answer(); }), GetParam().failure);
    EXPECT_EQ(server.received().size(), GetParam().attempts);
}

// Only a lost connection is tried again, and only once, hence 2 attempts. An answer that arrived
// is final, whether it is refused or unreadable. A refusal carries the status and the code from
// the error body. The 100,000 nested brackets must end as a bad answer and not exhaust the stack
// of a recursive parser.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApiClientFailure,
    ::testing::Values(
        FailureRow{"DroppedTwice",
                   {dropped(Reply::Drop::beforeHead), dropped(Reply::Drop::beforeHead)},
                   ApiFailure::network(),
                   2},
        FailureRow{"DroppedAfterTheHeadTwice",
                   {dropped(Reply::Drop::afterHead), dropped(Reply::Drop::afterHead)},
                   ApiFailure::network(),
                   2},
        FailureRow{"ServerError", {errorReply(500, "internal")}, ApiFailure::refused(500, "internal"), 1},
        FailureRow{"UnreadableFirstLine", {jsonReply("<html>")}, ApiFailure::badAnswer(), 1},
        FailureRow{"Unauthorised",
                   {errorReply(401, "invalid_site_key")},
                   ApiFailure::refused(401, "invalid_site_key"),
                   1},
        FailureRow{
            "UnreadableStep", {jsonReply(R"({"step":{"kind":"giveUp"}})")}, ApiFailure::badAnswer(), 1},
        FailureRow{"EmptyBody", {jsonReply("")}, ApiFailure::badAnswer(), 1},
        FailureRow{"DeeplyNested",
                   {jsonReply(std::string(100'000, '[') + std::string(100'000, ']'))},
                   ApiFailure::badAnswer(),
                   1}),
    test::rowName);

// The failed first attempt stays hidden from the caller; only the request count shows it.
TEST_F(ApiClientTest, RetryAfterOneNetworkFailureSucceeds) {
    server.reply(dropped(Reply::Drop::beforeHead));
    server.reply(jsonReply(doneLine));
    EXPECT_EQ(answer().step, DesktopStep::done("Exported"));
    EXPECT_EQ(server.received().size(), 2u);
}

// Without a readable error body the status is kept and the code becomes "unknown". A 204 is
// refused too, although it is a success status, whereas a 200 with an empty body is a bad answer.
TEST_F(ApiClientTest, RefusedStepWithoutErrorBodyHasCodeUnknown) {
    Reply reply = jsonReply("<html>oops</html>");
    reply.status = 503;
    server.reply(reply);
    Reply empty = jsonReply("");
    empty.status = 204;
    server.reply(empty);
    EXPECT_EQ(failureOf([&] { answer(); }), ApiFailure::refused(503, "unknown"));
    EXPECT_EQ(failureOf([&] { answer(); }), ApiFailure::refused(204, "unknown"));
}

TEST_F(ApiClientTest, EndlessLineIsABadAnswer) {
    Reply reply = jsonReply("");
    // Leaves the endless run of letters as the whole body. No line break ever comes, so the client
    // has to give up at a limit of its own instead of collecting the line for good.
    reply.body.clear();
    reply.endless = std::string(64 * 1024, 'a');
    server.reply(reply);
    EXPECT_EQ(failureOf([&] { answer(); }), ApiFailure::badAnswer());
}

TEST_F(ApiClientTest, RedirectsAreFollowedOnlyToHttps) {
    // Two attempts, as for any network failure: the plain-http target is never asked.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Reply redirect = errorReply(307, "moved");
        // Points back to this plain-http server, so a redirect that was followed would show up
        // below as a request for "/elsewhere".
        redirect.headers = {{"Location", server.base() + "/elsewhere"}};
        server.reply(redirect);
    }
    EXPECT_EQ(failureOf([&] { answer(); }), ApiFailure::network());
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& request : received)
        EXPECT_EQ(request.path, "/v1/desktop/step");
}

TEST_F(ApiClientTest, UnencodableRequestIsABadAnswerAndSendsNothing) {
    DesktopStepRequest request = test::sampleRequest();
    // JSON has no form for NaN, so the encoding fails before anything is sent. This is reported as
    // a bad answer, not as a network failure.
    request.elements = std::vector<DesktopElement>{
        {"e1", "AXButton", "Save", std::nullopt, std::nullopt, Box{std::nan(""), 0, 1, 1}}};
    EXPECT_EQ(failureOf([&] { client().answer(request, {}); }), ApiFailure::badAnswer());
    EXPECT_TRUE(server.received().empty());
}

// ---- stopping and timing out ----

TEST_F(ApiClientTest, StopDuringASlowStepCallEndsItCancelled) {
    Reply reply = jsonReply(doneLine);
    reply.beforeHead = &never;
    server.reply(reply);

    std::stop_source stop;
    auto call = std::async(std::launch::async,
                           [&] { return client().answer(test::sampleRequest(), stop.get_token()); });
    // The stop must come while the client waits for the head. Without this wait it could come
    // before the request is sent, and the test would cover another case.
    ASSERT_TRUE(server.waitForRequests(1, 20));
    stop.request_stop();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(call.get(), Cancelled);
    EXPECT_EQ(server.received().size(), 1u); // no retry after a stop
}

TEST_F(ApiClientTest, IdleServerTripsTheStepTimeout) {
    stepTimeout = 0.2;
    Reply idle = jsonReply(doneLine);
    idle.beforeHead = &never;
    // Queued twice because a timeout counts as a network failure and is retried; the call takes
    // about 2 × 0.2 s.
    server.reply(idle);
    server.reply(idle);
    EXPECT_EQ(within([&] { return failureOf([&] { answer(); }); }), ApiFailure::network());
    EXPECT_EQ(server.received().size(), 2u);
}

// The head and the step's pieces come 150 ms apart, 0.75 s in all: longer than the timeout,
// but no wait without data is.
TEST_F(ApiClientTest, StepTimeoutIsTheLongestWaitNotTheWholeExchange) {
    // Six waits of a quarter second: the whole exchange outlasts the timeout, no single wait comes
    // near it, even on a loaded machine.
    stepTimeout = 1.0;
    Reply reply = streamReply({});
    reply.beforeHead = &paced[0];
    const std::string line = doneLine + "\n";
    // Rounded up so that five pieces cover the line. The done line has 46 characters with its line
    // break, so the size is 46 / 5 + 1 = 10 and the pieces have 10, 10, 10, 10 and 6. The clamped
    // start below keeps substr from throwing if a piece would begin past the end.
    const std::size_t size = line.size() / (paced.size() - 1) + 1;
    for (std::size_t i = 1; i < paced.size(); ++i)
        reply.body.push_back({line.substr(std::min(line.size(), (i - 1) * size), size), &paced[i]});
    server.reply(reply);
    // Opens the gates in the order the server reaches them, 6 × 250 ms = 1.5 s in all against a
    // timeout of 1 s. The jthread joins when the test ends, before the fixture's gates are
    // destroyed.
    std::jthread pacer([this] {
        for (auto& gate : paced) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            gate.open();
        }
    });

    EXPECT_EQ(answer().step, DesktopStep::done("Exported"));
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(ApiClientTest, ReleasedAnswerFreesItsConnection) {
    Reply plain = jsonReply(doneLine + "\n");
    // The body has no end of its own, so the server sees the connection abandoned only if the
    // client closes it when the answer is released.
    plain.endless = pcmLine(std::string(4096, 'x')) + "\n";
    server.reply(plain);
    Reply stream = streamReply({askLine});
    stream.endless = pcmLine(std::string(4096, 'x')) + "\n";
    server.reply(stream);

    { const StepAnswer step = answer(); }
    EXPECT_TRUE(server.waitForAbandoned(1, 20));
    {
        const StepAnswer step = answer();
        ASSERT_TRUE(step.speech); // held, never called: the body stays unread
    }
    // The count runs over both connections, hence 2.
    EXPECT_TRUE(server.waitForAbandoned(2, 20));
}

// ---- under the guide loop ----

class ApiClientGuide : public ApiClientTest {
public:
    // The element's ref "e1" is the one the point step of the test below refers to.
    std::shared_ptr<test::ScriptedScreenReader> screen = std::make_shared<test::ScriptedScreenReader>(
        test::captureWith({test::element("e1", "File", Box{10, 0, 40, 24})}));
    std::shared_ptr<test::ScriptedPresenter> presenter = std::make_shared<test::ScriptedPresenter>();
    std::stop_source stop;

    // The client is built here, so changes to the fixture's fields must come before this call.
    Ending run() {
        GuideLoop loop("ks_key", "en-GB", screen, std::make_shared<ApiClient>(client()), presenter,
                       std::make_shared<test::RecordingRecorder>(), "en");
        return loop.run("Export as PDF", stop.get_token());
    }
};

TEST_F(ApiClientGuide, GuideRunsOverTheClientWithItsSpeech) {
    server.reply(
        streamReply({R"({"step":{"kind":"point","sign":"Click File","expect":{"type":"click"},"ref":"e1"}})",
                     audioLine("speech", "sign")}));
    server.reply(jsonReply(doneLine));
    // The click the step expects, reported once its sign has been spoken; it lets the loop go on
    // and fetch the second step.
    presenter->thenEventAfterSpeech(UserEvent::clickedTarget);

    EXPECT_EQ(within([&] { return run(); }), Ending::done("Exported"));
    EXPECT_EQ(presenter->heard(), std::vector{file("sign")});
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    // Checks each body with the rules of the step service itself, so the client and the service
    // cannot drift apart unnoticed.
    for (const auto& request : received)
        EXPECT_EQ(stepd::stepRequestViolation(request.body), std::nullopt) << request.body;
    // The second request must report the step that was just completed.
    EXPECT_EQ(decodeText<DesktopStepRequest>(received[1].body).history.size(), 1u);
}

TEST_F(ApiClientGuide, StopDuringASlowStepCallEndsTheGuideCancelled) {
    Reply slow = jsonReply(doneLine);
    slow.beforeHead = &never;
    server.reply(slow);

    auto guide = std::async(std::launch::async, [&] { return run(); });
    ASSERT_TRUE(server.waitForRequests(1, 20));
    stop.request_stop();
    ASSERT_EQ(guide.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The client throws Cancelled on a stop; the loop has to turn that into an ending instead of
    // letting it out.
    EXPECT_EQ(guide.get(), Ending::cancelled());
    EXPECT_EQ(server.received().size(), 1u);
}

// ---- key check and latest release ----

TEST_F(ApiClientTest, KeyCheck) {
    evalModel = "model-7";
    server.reply(jsonReply("{}"));
    server.reply(errorReply(401, "whatever"));
    server.reply(errorReply(403, "forbidden"));

    EXPECT_TRUE(client().check("ks_key"));
    EXPECT_FALSE(client().check("ks_key"));
    EXPECT_EQ(failureOf([&] { client().check("ks_key"); }), ApiFailure::refused(403, "forbidden"));

    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].path, "/v1/desktop/key");
    EXPECT_EQ(received[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(received[0].headers.at("x-kestrio-eval-model"), "model-7");
    EXPECT_FALSE(received[0].headers.contains("authorization"));
    EXPECT_EQ(received[0].body, R"({"appKey":"ks_key"})");
}

struct ReleaseRow : test::NamedRow {
    int status;
    std::string body;
    std::optional<MacRelease> release;
};

class ApiClientRelease : public ApiClientTest, public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(ApiClientRelease, LatestReleaseOrNothing) {
    Reply reply = jsonReply(GetParam().body);
    reply.status = GetParam().status;
    server.reply(reply);
    // Set so that the missing header below proves something: unlike the step and key calls, this
    // one does not send the model.
    evalModel = "model-7";
    EXPECT_EQ(client().latestRelease(), GetParam().release);
    const Received request = server.received().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/desktop/latest");
    for (const char* header : {"content-type", "x-kestrio-eval-model", "authorization"})
        EXPECT_FALSE(request.headers.contains(header)) << header;
    EXPECT_EQ(request.body, "");
}

// A release without a usable version and address counts as none, and so does an empty answer, even
// with 204, which a step call refuses. The address must be https, or plain http on the loopback
// host. That host is compared as a whole, so a longer name that merely begins with the loopback
// address is turned down.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApiClientRelease,
    ::testing::Values(
        ReleaseRow{"Release", 200, R"({"version":"1.4.0","url":"https://example.com/Kestrio.zip"})",
                   MacRelease{"1.4.0", "https://example.com/Kestrio.zip"}},
        ReleaseRow{"NoContent", 204, "", std::nullopt}, ReleaseRow{"EmptyBody", 200, "", std::nullopt},
        ReleaseRow{"NoVersion", 200, R"({"url":"https://example.com/Kestrio.zip"})", std::nullopt},
        ReleaseRow{"PlainHttp", 200, R"({"version":"1.4.0","url":"http://example.com/Kestrio.zip"})",
                   std::nullopt},
        ReleaseRow{"PlainHttpFromLoopback", 200,
                   R"({"version":"1.4.0","url":"http://127.0.0.1:8080/Kestrio.zip"})",
                   MacRelease{"1.4.0", "http://127.0.0.1:8080/Kestrio.zip"}},
        ReleaseRow{"PlainHttpLookingLikeLoopback", 200,
                   R"({"version":"1.4.0","url":"http://127.0.0.1.example.com/Kestrio.zip"})", std::nullopt},
        ReleaseRow{"NotAUrl", 200, R"({"version":"1.4.0","url":"https://exa mple.com/"})", std::nullopt}),
    test::rowName);

TEST_F(ApiClientTest, LatestReleaseFailures) {
    server.reply(errorReply(500, "internal"));
    server.reply(dropped(Reply::Drop::beforeHead));
    // The code is "unknown" although the body says "internal": this call reports the status alone.
    EXPECT_EQ(failureOf([&] { client().latestRelease(); }), ApiFailure::refused(500, "unknown"));
    EXPECT_EQ(failureOf([&] { client().latestRelease(); }), ApiFailure::network());
}

// ---- versions ----

struct PartsRow : test::NamedRow {
    std::string version;
    std::optional<std::vector<std::int64_t>> parts;
};

class MacReleaseParts : public ::testing::TestWithParam<PartsRow> {};

TEST_P(MacReleaseParts, ReadsThreeNumbers) {
    EXPECT_EQ(MacRelease::parts(GetParam().version), GetParam().parts);
}

// Empty pieces are dropped before counting, so "1..2.3" still has three. Each piece may hold
// digits only, which rules out a sign, a letter or a space.
INSTANTIATE_TEST_SUITE_P(
    Rows, MacReleaseParts,
    ::testing::Values(PartsRow{"Three", "1.2.3", std::vector<std::int64_t>{1, 2, 3}},
                      PartsRow{"Two", "1.2", std::nullopt}, PartsRow{"Four", "1.2.3.4", std::nullopt},
                      PartsRow{"EmptyPiecesDropped", "1..2.3", std::vector<std::int64_t>{1, 2, 3}},
                      PartsRow{"Negative", "1.2.-3", std::nullopt},
                      PartsRow{"NotANumber", "1.2.x", std::nullopt},
                      PartsRow{"Space", "1.2. 3", std::nullopt},
                      PartsRow{"Big", "10.200.3000", std::vector<std::int64_t>{10, 200, 3000}}),
    test::rowName);

TEST(MacRelease, IsNewerComparesNumbersInOrder) {
    const MacRelease release{"1.10.0", "https://example.com/k.zip"};
    EXPECT_TRUE(release.isNewer("1.9.9"));
    EXPECT_FALSE(release.isNewer("1.10.0"));
    EXPECT_FALSE(release.isNewer("2.0.0"));
    EXPECT_FALSE(release.isNewer("1.9"));
    EXPECT_FALSE((MacRelease{"1.2", ""}).isNewer("1.0.0"));
}

} // namespace
} // namespace kestrio

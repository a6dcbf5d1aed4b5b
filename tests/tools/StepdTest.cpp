// kestrio-stepd run as a real child process on a free port, spoken to over HTTP.

#include "support/SampleRequest.h"
#include "support/StepdProcess.h"

#include "KestrioCore/DesktopStep.h"

#include <httplib.h>

#include <sys/wait.h>

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

namespace kestrio::test {
namespace {

// The program, started with an optional script.
class Stepd : public StepdProcess {
public:
    // With std::nullopt the program runs without a script and gives its default answers.
    explicit Stepd(const std::optional<std::string>& script) : StepdProcess({}, script) {}
};

// The shared sample request as JSON text, which the service accepts; a test that needs a refusal
// changes the JSON form of the same request instead.
std::string validBody() {
    return encodeText(sampleRequest());
}

TEST(Stepd, AnswersFromItsScriptAndPrintsEveryRequestWithTheKeyHidden) {
    // Answers are used up in order, one for each request and whatever its path: the step request
    // below takes the first, the key request the second.
    Stepd stepd(R"([
        {"contentType": "text/event-stream",
         "lines": [{"step": {"kind": "ask", "question": "Which file?"}}, {"pcm": "AAAA"}, {"speechEnd": true}, "not json"]},
        {"status": 401, "lines": [{"error": {"code": "invalid_key", "message": "unknown key"}}]}
    ])");
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    const auto step = client.Post("/v1/desktop/step", validBody(), "application/json");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->status, 200);
    EXPECT_EQ(step->get_header_value("Content-Type"), "text/event-stream");
    // Each entry of "lines" goes out with a newline after it. Objects are written as compact JSON,
    // but a string is sent bare, without its quotes, so a script can also produce lines that are
    // not JSON.
    EXPECT_EQ(step->body, "{\"step\":{\"kind\":\"ask\",\"question\":\"Which file?\"}}\n{\"pcm\":\"AAAA\"}\n"
                          "{\"speechEnd\":true}\nnot json\n");
    const auto line = stepd.nextLine();
    ASSERT_TRUE(line);
    // Looks for the key without its first three characters, so a line that hid only the start of
    // the key would still fail.
    EXPECT_EQ(line->find(sampleAppKey().substr(3)), std::string::npos);
    const Json printed = parseJson(*line);
    EXPECT_EQ(printed["method"], "POST");
    EXPECT_EQ(printed["path"], "/v1/desktop/step");
    // Header names are printed in lower case, although the client sent "Content-Type".
    EXPECT_EQ(printed["headers"]["content-type"], "application/json");
    EXPECT_EQ(printed["body"]["appKey"], "<redacted>");
    // Only the key is hidden; the screenshot is printed whole.
    EXPECT_EQ(printed["body"]["screenshot"], sampleRequest().screenshot);

    const auto key =
        client.Post("/v1/desktop/key", R"({"appKey":")" + sampleAppKey() + "\"}", "application/json");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->status, 401);
    EXPECT_EQ(decodeText<ApiErrorBody>(key->body).error.code, "invalid_key");
    const auto keyLine = stepd.nextLine();
    ASSERT_TRUE(keyLine);
    // Compares the whole body, so the key must be replaced and no other field may appear.
    EXPECT_EQ(parseJson(*keyLine)["body"], (Json{{"appKey", "<redacted>"}}));

    // The script is used up: the defaults answer from here on.
    const auto latest = client.Get("/v1/desktop/latest");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->status, 204);
    EXPECT_EQ(latest->body, "");
}

TEST(Stepd, RefusesAnInvalidRequestWith400WithoutUsingTheScript) {
    // One scripted answer only: had the refused request taken it, the valid request after it would
    // get the default answer.
    Stepd stepd(R"([{"lines": [{"step": {"kind": "done", "message": "Scripted."}}]}])");
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    // Changed as JSON after encoding, so that the id is the one invalid thing in an otherwise
    // valid body.
    Json invalid = toJson(sampleRequest());
    invalid["guideId"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const auto refused = client.Post("/v1/desktop/step", jsonText(invalid), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(decodeText<ApiErrorBody>(refused->body),
              (ApiErrorBody{{"invalid_request", "guideId is not a lower-case UUID"}}));
    // A refused request is printed as well, with the value that was refused.
    const auto line = stepd.nextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(parseJson(*line)["body"]["guideId"], "0F8FAD5B-D9CB-469F-A165-70867728950E");

    const auto answered = client.Post("/v1/desktop/step", validBody(), "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    // The default step is a done step too, so the message is what shows that this one came from
    // the script.
    EXPECT_EQ(decodeText<DesktopStepResponse>(answered->body).step, DesktopStep::done("Scripted."));
}

TEST(Stepd, WithoutAScriptFinishesTheGuideAcceptsKeysAndHasNoRelease) {
    Stepd stepd(std::nullopt);
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    const auto step = client.Post("/v1/desktop/step", validBody(), "application/json");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->status, 200);
    EXPECT_TRUE(decodeText<DesktopStepResponse>(step->body).step.as<DesktopStep::Done>());
    const auto key = client.Post("/v1/desktop/key", R"({"appKey":"any"})", "application/json");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->status, 200);
    const auto latest = client.Get("/v1/desktop/latest");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->status, 204);
    // The same request without this header got 204 just above, so the header alone causes the 400.
    const auto withModel = client.Get("/v1/desktop/latest", httplib::Headers{{"x-kestrio-eval-model", "m"}});
    ASSERT_TRUE(withModel);
    EXPECT_EQ(withModel->status, 400);
    // The path exists but takes POST, so the answer is 405 with an error body.
    const auto other = client.Get("/v1/desktop/step");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 405);
    EXPECT_EQ(decodeText<ApiErrorBody>(other->body).error.code, "method_not_allowed");
}

TEST(Stepd, HoldsADelayedAnswerBackWhileItAnswersOtherRequests) {
    // The delay of 60 seconds far outlasts the two-second read timeout below, so the waiting
    // client gives up first and the test stays short.
    Stepd stepd(R"([
        {"delayMs": 60000, "lines": [{"step": {"kind": "done", "message": "Late."}}]},
        {"status": 401, "lines": [{"error": {"code": "invalid_key", "message": "unknown key"}}]}
    ])");
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    std::optional<httplib::Result> held;
    // Writes to held, which may be read only after the join. If an assertion returns early, the
    // jthread joins in its destructor, before the variables it refers to are destroyed.
    std::jthread waiting([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(2));
        held = client.Post("/v1/desktop/step", validBody(), "application/json");
    });
    ASSERT_TRUE(stepd.nextLine()); // the held request has arrived and taken the first answer

    // Sent only after the first request was printed; arriving earlier, it would take the delayed
    // answer itself and leave the 401 to the other client.
    httplib::Client other("127.0.0.1", port);
    const auto key = other.Post("/v1/desktop/key", R"({"appKey":"any"})", "application/json");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->status, 401);
    waiting.join();
    // Two layers: the optional shows that the thread stored a result, and the result inside must
    // be a failure because no response came in time.
    ASSERT_TRUE(held);
    EXPECT_FALSE(*held) << "the answer was not held back";
}

TEST(Stepd, SendsTheStepLineAtOnceAndHoldsItsSpeechBack) {
    // The first speech delay outlasts the client's timeout, so only the step line can arrive; the
    // second, of 1 ms, lets a whole answer through.
    Stepd stepd(R"([{"contentType": "text/event-stream", "speechDelayMs": 60000,
                     "lines": [{"step": {"kind": "done", "message": "Done."}}, {"pcm": "AAAA"}, {"speechEnd": true}]},
                    {"contentType": "text/event-stream", "speechDelayMs": 1,
                     "lines": [{"step": {"kind": "done", "message": "Done."}}, {"pcm": "AAAA"}]}])");
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(2));
    std::string received;
    // Built by hand for its content receiver, which gets the body piece by piece; a plain Post
    // that timed out would leave no partial body to look at.
    httplib::Request request;
    request.method = "POST";
    request.path = "/v1/desktop/step";
    request.body = validBody();
    request.set_header("Content-Type", "application/json");
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        received.append(data, length);
        return true;
    };
    const auto held = client.send(request);
    EXPECT_FALSE(held) << "the speech was not held back";
    EXPECT_EQ(received, "{\"step\":{\"kind\":\"done\",\"message\":\"Done.\"}}\n");
    ASSERT_TRUE(stepd.nextLine()); // the first request

    // Once the rest has gone out, a line says so.
    httplib::Client other("127.0.0.1", port);
    const auto whole = other.Post("/v1/desktop/step", validBody(), "application/json");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, "{\"step\":{\"kind\":\"done\",\"message\":\"Done.\"}}\n{\"pcm\":\"AAAA\"}\n");
    ASSERT_TRUE(stepd.nextLine()); // the second request
    // This can only be about the second answer, as the first one's speech is still being held
    // back.
    EXPECT_EQ(stepd.nextLine(), R"({"speechSent":"/v1/desktop/step"})");
}

TEST(Stepd, RefusesABrokenScriptBeforeListening) {
    // Well-formed JSON; the unknown field name is what gets the script refused.
    Stepd stepd(R"([{"staus": 200}])");
    EXPECT_EQ(stepd.nextLine(), std::nullopt);
    const int status = stepd.exitStatus();
    // The status is in the form that wait gives, so the exit code means something only after a
    // normal exit; death by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
} // namespace kestrio::test

// kestrio-stepd run as a real child process on a free port, spoken to over HTTP.

#include "support/SampleRequest.h"

#include "KestrioCore/DesktopStep.h"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestrio::test {
namespace {

// Bound on every wait for the child, so a broken program fails a test instead of hanging it.
constexpr int patienceMs = 30'000;

// The program, started with an optional script; killed and reaped when the test ends.
class Stepd {
public:
    explicit Stepd(const std::optional<std::string>& script) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrio-stepd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::vector<std::string> args = {KESTRIO_STEPD, "--port", "0"};
        if (script) {
            const auto path = folder / "script.json";
            std::ofstream(path) << *script;
            args.insert(args.end(), {"--script", path.string()});
        }
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        out = pipeFds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    Stepd(const Stepd&) = delete;
    Stepd& operator=(const Stepd&) = delete;

    ~Stepd() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            exitStatus();
        }
        ::close(out);
        std::filesystem::remove_all(folder);
    }

    // The next line the program printed; absent when it closed its output or went quiet.
    std::optional<std::string> nextLine() {
        std::size_t end;
        while ((end = pending.find('\n')) == std::string::npos) {
            pollfd pfd{out, POLLIN, 0};
            if (::poll(&pfd, 1, patienceMs) <= 0)
                return std::nullopt;
            char bytes[4096];
            const ssize_t size = ::read(out, bytes, sizeof bytes);
            if (size <= 0)
                return std::nullopt;
            pending.append(bytes, static_cast<std::size_t>(size));
        }
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }

    // The port from the first line, {"listening":"http://127.0.0.1:PORT"}.
    int listeningPort() {
        const auto line = nextLine();
        if (!line)
            return 0;
        const std::string url = parseJson(*line).at("listening").get<std::string>();
        const std::string prefix = "http://127.0.0.1:";
        return url.starts_with(prefix) ? std::stoi(url.substr(prefix.size())) : 0;
    }

    // Waits for the program to end by itself, after it closed its output.
    int exitStatus() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    std::filesystem::path folder;
    pid_t pid = -1;
    int out = -1;
    std::string pending;
};

std::string validBody() {
    return encodeText(sampleRequest());
}

TEST(Stepd, AnswersFromItsScriptAndPrintsEveryRequestWithTheKeyHidden) {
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
    EXPECT_EQ(step->body, "{\"step\":{\"kind\":\"ask\",\"question\":\"Which file?\"}}\n{\"pcm\":\"AAAA\"}\n"
                          "{\"speechEnd\":true}\nnot json\n");
    const auto line = stepd.nextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find(sampleAppKey().substr(3)), std::string::npos);
    const Json printed = parseJson(*line);
    EXPECT_EQ(printed["method"], "POST");
    EXPECT_EQ(printed["path"], "/v1/desktop/step");
    EXPECT_EQ(printed["headers"]["content-type"], "application/json");
    EXPECT_EQ(printed["body"]["appKey"], "<redacted>");
    EXPECT_EQ(printed["body"]["screenshot"], sampleRequest().screenshot);

    const auto key =
        client.Post("/v1/desktop/key", R"({"appKey":")" + sampleAppKey() + "\"}", "application/json");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->status, 401);
    EXPECT_EQ(decodeText<ApiErrorBody>(key->body).error.code, "invalid_key");
    const auto keyLine = stepd.nextLine();
    ASSERT_TRUE(keyLine);
    EXPECT_EQ(parseJson(*keyLine)["body"], (Json{{"appKey", "<redacted>"}}));

    // The script is used up: the defaults answer from here on.
    const auto latest = client.Get("/v1/desktop/latest");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->status, 204);
    EXPECT_EQ(latest->body, "");
}

TEST(Stepd, RefusesAnInvalidRequestWith400WithoutUsingTheScript) {
    Stepd stepd(R"([{"lines": [{"step": {"kind": "done", "message": "Scripted."}}]}])");
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);

    Json invalid = toJson(sampleRequest());
    invalid["guideId"] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const auto refused = client.Post("/v1/desktop/step", jsonText(invalid), "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(decodeText<ApiErrorBody>(refused->body),
              (ApiErrorBody{{"invalid_request", "guideId is not a lower-case UUID"}}));
    const auto line = stepd.nextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(parseJson(*line)["body"]["guideId"], "0F8FAD5B-D9CB-469F-A165-70867728950E");

    const auto answered = client.Post("/v1/desktop/step", validBody(), "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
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
    const auto withModel = client.Get("/v1/desktop/latest", httplib::Headers{{"x-kestrio-eval-model", "m"}});
    ASSERT_TRUE(withModel);
    EXPECT_EQ(withModel->status, 400);
    const auto other = client.Get("/v1/desktop/step");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 405);
    EXPECT_EQ(decodeText<ApiErrorBody>(other->body).error.code, "method_not_allowed");
}

TEST(Stepd, RefusesABrokenScriptBeforeListening) {
    Stepd stepd(R"([{"staus": 200}])");
    EXPECT_EQ(stepd.nextLine(), std::nullopt);
    const int status = stepd.exitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
} // namespace kestrio::test

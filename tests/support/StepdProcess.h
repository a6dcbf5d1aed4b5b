#pragma once
// kestrio-stepd run as a real child process on a free port, with a temporary folder of its own;
// killed and reaped when it goes. KESTRIO_STEPD names the program.

#include "KestrioCore/DesktopStep.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestrio::test {

class StepdProcess {
public:
    // Bound on every wait for the child, so a broken program fails a test instead of hanging it.
    static constexpr int patienceMs = 30'000;

    // `arguments` after --port 0; a script, when given, is written to the folder and passed with
    // --script.
    explicit StepdProcess(std::vector<std::string> arguments,
                          const std::optional<std::string>& script = std::nullopt) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrio-stepd-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::vector<std::string> args = {KESTRIO_STEPD, "--port", "0"};
        if (script) {
            const auto path = root / "script.json";
            std::ofstream(path) << *script;
            args.insert(args.end(), {"--script", path.string()});
        }
        args.insert(args.end(), arguments.begin(), arguments.end());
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
    StepdProcess(const StepdProcess&) = delete;
    StepdProcess& operator=(const StepdProcess&) = delete;

    ~StepdProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            exitStatus();
        }
        ::close(out);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The child's own temporary folder, removed with it.
    const std::filesystem::path& folder() const { return root; }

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
    std::filesystem::path root;
    pid_t pid = -1;
    int out = -1;
    std::string pending;
};

} // namespace kestrio::test

#pragma once
// A program that a desktop test runs beside it: started at once, stopped and reaped when the
// test ends.

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrio::test {

class ChildProcess {
public:
    // The program (argv[0]) is looked up on PATH unless it is a path; `pid` stays -1 when it does
    // not start.
    explicit ChildProcess(std::vector<std::string> argv,
                          const posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        if (argv.empty() || posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
            pid = -1;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // -1 once the test has reaped it itself.
    pid_t pid = -1;
};

} // namespace kestrio::test

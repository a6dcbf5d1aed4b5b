/*
 * Starts programs with posix_spawn, by path and without a PATH search, either to collect their
 * output under a deadline or to leave them running. Collecting goes through three phases: read the
 * pipe until it ends, wait for the exit, then judge the status. One deadline covers the reading
 * and the waiting together. Both ways fill an owner object with spawn settings, which frees them
 * on return.
 */
#include "Kestrio/Updater/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrio::ProgramRun {

namespace {

using Clock = std::chrono::steady_clock;

struct Actions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    Actions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~Actions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
};

// The list points into the strings of `argv`, so it is valid only while `argv` lives and stays
// unchanged. The null entry marks the end for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
    std::vector<char*> list;
    for (const auto& word : argv)
        list.push_back(const_cast<char*>(word.c_str()));
    list.push_back(nullptr);
    return list;
}

} // namespace

std::optional<std::string> output(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    if (argv.empty())
        return std::nullopt;
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of the child; the dup2 below gives it a copy of the write
    // end as stdout without that flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    Actions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that a program past its bound goes with everything it started.
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, which is what lets kill(-pid) below reach the
    // whole group.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    pid_t pid = 0;
    const auto args = pointers(argv);
    const int started =
        ::posix_spawn(&pid, argv[0].c_str(), &spawn.actions, &spawn.attributes, args.data(), environ);
    ::close(pipeEnds[1]);
    // The parent's write end is closed by now; held open, it would keep the read below from ever
    // seeing the end of the output.
    if (started != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }

    std::string text;
    bool inTime = true;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        // Rounded up: with 0.4 ms left, poll waits 1 ms, where rounding down would give 0 and end
        // the run early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            inTime = false;
            break;
        }
        pollfd ready{pipeEnds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Past the cap the output is still read but dropped, so the program does not block on a
        // full pipe and can exit.
        if (text.size() < 64 * 1024)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (!inTime) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    // The output ended; the program may still be on its way out. The bound holds for this too.
    for (;;) {
        // waitpid has no timeout, so the exit is polled for with a short sleep between tries.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        ::usleep(2000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

bool launch(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    Actions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    // The new session takes the program out of this process's group and terminal. Its exit status
    // is not collected here.
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const auto args = pointers(argv);
    return ::posix_spawn(&pid, argv[0].c_str(), &spawn.actions, &spawn.attributes, args.data(), environ) == 0;
}

} // namespace kestrio::ProgramRun

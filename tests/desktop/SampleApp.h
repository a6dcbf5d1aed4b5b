#pragma once
// The sample app as a child process of a desktop test: started with the given arguments,
// stopped and reaped when the test ends.

#include <csignal>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrio::test {

struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int fd;
};

// The app running as a child process; stopped and reaped when the test ends.
class SampleApp {
public:
    explicit SampleApp(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), KESTRIO_SAMPLEAPP);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
    }
    SampleApp(const SampleApp&) = delete;
    SampleApp& operator=(const SampleApp&) = delete;
    ~SampleApp() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // The app's exit status once it has ended by itself, within a generous bound; empty if it
    // is still running then.
    std::optional<int> waitForExit() {
        // glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage: call it directly.
        const Descriptor handle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        if (handle.fd < 0) {
            return std::nullopt;
        }
        pollfd ended{.fd = handle.fd, .events = POLLIN};
        const bool done = poll(&ended, 1, 60'000) == 1;
        int status = 0;
        if (!done || waitpid(pid, &status, 0) != pid) {
            return std::nullopt;
        }
        pid = -1;
        return status;
    }

    pid_t pid = -1;
};

} // namespace kestrio::test

#pragma once
// The sample app as a child process of a desktop test: started with the given arguments,
// stopped and reaped when the test ends.

#include "ChildProcess.h"

#include <optional>
#include <poll.h>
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
class SampleApp : public ChildProcess {
public:
    explicit SampleApp(std::vector<std::string> arguments = {})
        : ChildProcess(withProgram(std::move(arguments))) {}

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

private:
    static std::vector<std::string> withProgram(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KESTRIO_SAMPLEAPP);
        return arguments;
    }
};

} // namespace kestrio::test

#pragma once
// The person at the browser during a sign-in: tests/tools/sign-in-browser.py opens the console
// link in headless Chromium, checks that the page shows the app's code and clicks "Connect this
// Mac".

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kestrio::test {

// Runs `script` to its end with a browser profile in `profile`; its exit status (0: connected).
inline int confirmInBrowser(const std::filesystem::path& script, const std::string& url,
                            const std::string& code, const std::filesystem::path& profile) {
    // The system's python3, which has selenium from the packages.
    std::vector<std::string> args = {"/usr/bin/python3", script.string(), url, code, profile.string()};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kestrio::test

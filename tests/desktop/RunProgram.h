#pragma once
// Running a program to its end from a desktop test (xdotool, xprop ...).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrio::test {

// A program's standard output and whether it exited with 0.
inline std::optional<std::string> runProgram(std::vector<std::string> arguments) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the loop below, or read would never report end of
    // file.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // Reaping comes after draining, since a child blocked on a full pipe never exits. A failed
    // spawn short-circuits past waitpid, where a pid of -1 would mean any child.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// xdotool clicks the middle of `rect` (anything with x, y, width and height in screen pixels).
template <class Rect>
bool clickMiddleOf(const Rect& rect) {
    return runProgram({"xdotool", "mousemove", std::to_string(int(rect.x + rect.width / 2)),
                       std::to_string(int(rect.y + rect.height / 2)), "click", "1"})
        .has_value();
}

} // namespace kestrio::test

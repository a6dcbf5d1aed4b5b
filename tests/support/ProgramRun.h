#pragma once
// A program run by a test as a child process to its end, its standard output and error each
// written to a file of the test's own (so a chatty child never blocks on a full pipe).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kestrio::test {

struct ProgramOutcome {
    int status = -1; // the exit status; -1 when it did not start or did not exit
    std::string out;
    std::string err;
};

inline std::string fileContents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// This process's environment without the variables named in `without`, then `extra` ("NAME=value").
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra,
                                                const std::vector<std::string>& without = {}) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        bool dropped = false;
        for (const auto& name : without)
            dropped =
                dropped || (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=');
        if (!dropped)
            env.emplace_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts `argv` (argv[0] a path) with `env`; -1 when it cannot start.
inline pid_t startProgram(std::vector<std::string> argv, std::vector<std::string> env,
                          const std::filesystem::path& out, const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argp, envp;
    for (auto& arg : argv)
        argp.push_back(arg.data());
    argp.push_back(nullptr);
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a program `startProgram` started and reads what it wrote.
inline ProgramOutcome finishProgram(pid_t pid, const std::filesystem::path& out,
                                    const std::filesystem::path& err) {
    ProgramOutcome run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = fileContents(out);
    run.err = fileContents(err);
    return run;
}

// `argv` run to its end with `env`, its output in `folder`'s files "stdout" and "stderr".
inline ProgramOutcome runToEnd(std::vector<std::string> argv, std::vector<std::string> env,
                               const std::filesystem::path& folder) {
    const auto out = folder / "stdout", err = folder / "stderr";
    return finishProgram(startProgram(std::move(argv), std::move(env), out, err), out, err);
}

} // namespace kestrio::test

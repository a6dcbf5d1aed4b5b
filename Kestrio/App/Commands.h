#pragma once
// The `kestrio` command line: a table of subcommands, each with its usage lines and a handler.
// A handler gets its own entry (for its usage) and the words after its name, and answers with the exit
// status: 0 done, 1 failed, 2 a usage error (after it printed a line saying what is wrong).

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

struct CommandOutput {
    std::ostream& out;
    std::ostream& err;
};

struct Command {
    std::string_view name;
    std::vector<std::string_view> usage;   // each line without "usage: " and the program name
    std::string_view summary;              // one line: what the command does
    std::vector<std::string_view> details; // its own help's further lines: options, forms
    std::function<int(const Command& self, std::span<const std::string> args, const CommandOutput& output)>
        run;
};

// Every subcommand, in the order the usage lists them.
const std::vector<Command>& commands();

// Runs the subcommand that `args` (without the program name) names; prints the usage of every
// command and answers exitUsage when there is none or it is unknown. "-h", "--help" and "help"
// print the help of all commands, and after a command's name that command's, answering 0.
int runCommandLine(std::span<const std::string> args, const CommandOutput& output);

// Prints the usage lines of one command, or of all when `command` is null.
void printUsage(std::ostream& stream, const Command* command = nullptr);

// The usage and what each command does (all of them, with the program's own forms), or one
// command's usage, summary and details.
void printHelp(std::ostream& stream, const Command* command = nullptr);

} // namespace kestrio

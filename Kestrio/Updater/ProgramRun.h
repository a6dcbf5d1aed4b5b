#pragma once
// Starting programs for the updater and the move offer: one run to its end with its output read
// and a time bound, and one left running on its own (the relaunch).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrio::ProgramRun {

// Runs `argv` (argv[0] a path) with stdin and stderr on /dev/null and answers its standard
// output (at most 64 KiB kept) when it exits with status 0 within `bound`. Past the bound its
// whole process group is killed and the answer is nothing.
std::optional<std::string> output(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

// Starts `argv` in a session of its own and does not wait for it. Whether it started.
bool launch(const std::vector<std::string>& argv);

} // namespace kestrio::ProgramRun

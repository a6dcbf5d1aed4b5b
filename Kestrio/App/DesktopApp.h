#pragma once
// `kestrio` without a subcommand: the desktop app, one per user and display. A control URL
// given to a second `kestrio` goes to the running instance, which this call then leaves to it.

#include <optional>
#include <string>

namespace kestrio {

// Runs the app until it quits and answers the exit status; 0 at once when an instance was
// already running and took `url`.
int runDesktopApp(int argc, char** argv, const std::optional<std::string>& url);

// `kestrio kestrio://...`: what the desktop's URL handler runs.
bool isControlUrlArgument(const std::string& argument);

} // namespace kestrio

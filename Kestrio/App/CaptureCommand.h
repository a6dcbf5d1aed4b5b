#pragma once
// `kestrio capture`: one capture of a running app written to a folder, so a person sees what
// the step service would be shown.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace kestrio {

inline constexpr std::string_view captureUsage = "capture [--pid N | --app NAME] [--window TITLE] --out DIR";
inline constexpr std::string_view captureSummary =
    "write what the step service would see of a running app into DIR: capture.jpg (its display with "
    "only its windows drawn), elements.json (the controls sent) and last-capture.txt (the timing); "
    "--app matches an app's name, its app id or a window's title, --window picks the window read "
    "and drawn by its title; with neither --pid nor --app, the active app";

// `arguments` follow the word "capture": [--pid N | --app NAME] [--window TITLE] --out DIR, each
// also as --flag=VALUE. Returns the process's exit status: 0 written with controls, 1 nothing
// captured or no control read (with the reason and its fix), 2 a usage error.
int captureCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

} // namespace kestrio

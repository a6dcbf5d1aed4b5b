#pragma once
// `kestrio capture`: one capture of a running app written to a folder, so a person sees what
// the step service would be shown.

#include <ostream>
#include <span>
#include <string>

namespace kestrio {

// `arguments` follow the word "capture": [--pid N | --app NAME] [--window TITLE] --out DIR.
// Returns the process's exit status: 0 written, 1 nothing captured, 2 a usage error.
int captureCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

} // namespace kestrio

#pragma once
// `kestrio update`: the tray's update without the tray, for administrators and scripts.
// `update --check` prints the release on offer; `update` installs it into the bundle this kestrio
// runs from, naming each step as it passes, and on a refusal the step and why.

#include "Kestrio/Updater/Updater.h"

#include <ostream>
#include <span>
#include <string>

namespace kestrio {

// Exit statuses of `kestrio update` beyond 0 (done, or nothing to do), 1 (a file-system error)
// and 2 (usage): one per Updater::Failure.
int updateExitStatus(Updater::Failure failure);

// `arguments` follow the word "update": nothing or --check.
int updateCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                  const Updater::Setup& setup = Updater::Setup::standard());

} // namespace kestrio

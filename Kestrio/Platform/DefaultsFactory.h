#pragma once
// The per-user defaults store this session can offer, and the process-wide one.

#include "Kestrio/Platform/Defaults.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// `setting` is KESTRIO_DEFAULTS's value: unset, empty or file for the settings file
// (DefaultsFile::standardPath()); simulated (in memory, for tests); none. Otherwise, and
// without a home folder to keep the file in, DefaultsUnavailable (holds nothing, refuses every
// change) with the reason.
std::shared_ptr<Defaults> makeDefaults(std::optional<std::string_view> setting);

// The same for this process's KESTRIO_DEFAULTS.
std::shared_ptr<Defaults> makeDefaults();

// The process-wide store, made by makeDefaults() on first use and kept for the run.
Defaults& standardDefaults();

} // namespace kestrio

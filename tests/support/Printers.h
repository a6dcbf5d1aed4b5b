#pragma once
// Readable test failure output for the engine's closed sets (GoogleTest finds these by ADL).

#include "KestrioCore/GuideContracts.h"

#include <ostream>

namespace kestrio {

void PrintTo(const ApiFailure& failure, std::ostream* out);
void PrintTo(const GuideFailure& failure, std::ostream* out);
void PrintTo(const Ending& ending, std::ostream* out);
void PrintTo(UserEvent event, std::ostream* out);
void PrintTo(const DesktopOutcome& outcome, std::ostream* out);
void PrintTo(const DesktopStep& step, std::ostream* out);
void PrintTo(const SpokenAudio& audio, std::ostream* out);

} // namespace kestrio

#pragma once
// Chooses the speech engine and audio output. KESTRIO_SPEECH forces one: "qt" (the system's,
// the default), "simulated" (in memory) or "none" (backends that report themselves
// unavailable). The system's backends fall back to unavailable ones when they cannot start,
// e.g. with no QCoreApplication or no engine plugin.

#include "Kestrio/Platform/AudioOutput.h"
#include "Kestrio/Platform/SpeechEngine.h"

#include <memory>

namespace kestrio::SpeechBackends {

std::shared_ptr<SpeechEngine> makeSpeechEngine();
std::shared_ptr<AudioOutput> makeAudioOutput();

} // namespace kestrio::SpeechBackends

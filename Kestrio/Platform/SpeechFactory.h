#pragma once
// The speech engine and the audio output this session can offer. One variable, KESTRIO_SPEECH,
// forces both.

#include "Kestrio/Platform/AudioOutput.h"
#include "Kestrio/Platform/SpeechEngine.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// `setting` is KESTRIO_SPEECH's value: unset, empty or qt for the system's (QTextToSpeech with a
// speech-dispatcher or flite plugin, QAudioSink; both need a QCoreApplication); simulated (in
// memory); none. Otherwise, and when the system's cannot start, SpeechEngineUnavailable and
// AudioOutputUnavailable with the reason.
std::shared_ptr<SpeechEngine> makeSpeechEngine(std::optional<std::string_view> setting);
std::shared_ptr<AudioOutput> makeAudioOutput(std::optional<std::string_view> setting);

// The same for this process's KESTRIO_SPEECH.
std::shared_ptr<SpeechEngine> makeSpeechEngine();
std::shared_ptr<AudioOutput> makeAudioOutput();

} // namespace kestrio

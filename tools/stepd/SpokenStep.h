#pragma once
// The lines of a step answer: the step itself, and for a request that asks for speech its sign
// spoken as "pcm" chunks and "speechEnd" (or one "speech" file), then the look-ahead's sign as a
// "next" file.

#include "tools/stepd/SpokenSign.h"

#include "KestrioCore/DesktopStep.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrio::stepd {

// {"step": ...} and a line feed, a point's look-ahead included.
std::string stepLine(const DesktopStep& step);

// What a person reads of a step, and so what is spoken: a point's sign, an ask's question, the
// message of the others.
std::string spokenText(const DesktopStep& step);

// Hands each speech line after the step (each ending in a line feed) to `line` as soon as it is
// made: with `stream` "pcm" lines while espeak-ng speaks and then "speechEnd", else one "speech"
// WAV file; then a point's look-ahead as a "next" WAV file. Nothing when no voice speaks the
// language. A stop ends it after the line being made.
void speechLines(SpokenSign& voice, const DesktopStep& step, std::string_view language, bool stream,
                 const std::function<void(std::string)>& line, std::stop_token stop = {});

} // namespace kestrio::stepd

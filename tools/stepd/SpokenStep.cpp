/*
 * Turns one planned step into lines of JSON for the client, each closed by a line feed. stepLine
 * writes the step itself; speechLines takes the words from spokenText, has a SpokenSign speak them
 * and passes the audio on as Base64 text. The look-ahead's speech comes last, and is skipped when
 * the step itself could not be spoken.
 */
#include "tools/stepd/SpokenStep.h"

#include "KestrioCore/Crypto.h"

#include <type_traits>
#include <variant>

namespace kestrio::stepd {

namespace {

std::string audioLine(std::string_view key, const Bytes& wav) {
    Json audio = Json::object();
    audio["format"] = "wav";
    audio["audio"] = Crypto::base64Encode(wav);
    Json line = Json::object();
    line[std::string(key)] = std::move(audio);
    return jsonText(line) + "\n";
}

} // namespace

std::string stepLine(const DesktopStep& step) {
    // toJson leaves a point's look-ahead out, as the client writes it back in the history; from
    // the service it travels.
    Json json = toJson(step);
    if (const auto* point = step.as<PointStep>(); point && point->next)
        json["next"] = toJson(*point->next);
    Json line = Json::object();
    line["step"] = std::move(json);
    return jsonText(line) + "\n";
}

std::string spokenText(const DesktopStep& step) {
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            // A payload type that is neither of these two must have a message, or the build fails
            // here.
            if constexpr (std::is_same_v<T, PointStep>)
                return payload.sign;
            else if constexpr (std::is_same_v<T, DesktopStep::Ask>)
                return payload.question;
            else
                return payload.message;
        },
        step.value);
}

void speechLines(SpokenSign& voice, const DesktopStep& step, std::string_view language, bool stream,
                 const std::function<void(std::string)>& line, std::stop_token stop) {
    const std::string text = spokenText(step);
    if (stream) {
        const bool spoke = voice.speak(
            text, language,
            [&line](Bytes chunk) {
                // Runs inside speak, which holds espeak-ng's mutex: a line callback that used the
                // voice again would deadlock.
                Json pcm = Json::object();
                pcm["pcm"] = Crypto::base64Encode(chunk);
                line(jsonText(pcm) + "\n");
            },
            stop);
        // speak returns false only before its first chunk, so no started stream lacks its end
        // line; a stopped one returns true and gets it too.
        if (!spoke)
            return;
        line("{\"speechEnd\":true}\n");
    } else if (const auto wav = voice.wav(text, language)) {
        line(audioLine("speech", *wav));
    } else {
        return;
    }
    const auto* point = step.as<PointStep>();
    // wav takes no stop, so the stop is checked before the look-ahead is begun.
    if (point && point->next && !stop.stop_requested())
        if (const auto wav = voice.wav(point->next->sign, language))
            line(audioLine("next", *wav));
}

} // namespace kestrio::stepd

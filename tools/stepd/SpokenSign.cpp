#include "tools/stepd/SpokenSign.h"

#include <espeak-ng/speak_lib.h>
#include <samplerate.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <vector>

namespace kestrio::stepd {

namespace {

// How much speech espeak-ng makes before it hands a chunk over: small enough for the first
// samples to leave early, large enough not to flood the stream with lines.
constexpr int chunkMs = 40;

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The languages of a voice: a priority byte, a name and a NUL, repeated, ending with a 0 byte.
std::vector<std::string> languagesOf(const espeak_VOICE& voice) {
    std::vector<std::string> out;
    for (const char* at = voice.languages; at && *at != 0;) {
        const std::string name(at + 1);
        out.push_back(lowerCase(name));
        at += 1 + name.size() + 1;
    }
    return out;
}

struct ConverterDeleter {
    void operator()(SRC_STATE* state) const { src_delete(state); }
};

// One utterance on its way out: resampled to 24 kHz chunk by chunk.
struct Utterance {
    std::unique_ptr<SRC_STATE, ConverterDeleter> converter;
    double ratio = 1;
    const std::function<void(Bytes)>* chunk = nullptr;
    std::stop_token stop;
    bool failed = false;

    void convert(const short* samples, int count, bool last) {
        std::vector<float> in(static_cast<std::size_t>(count));
        if (count > 0)
            src_short_to_float_array(samples, in.data(), count);
        std::vector<float> out(static_cast<std::size_t>(std::ceil(count * ratio)) + 256);
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = count;
        data.src_ratio = ratio;
        data.end_of_input = last ? 1 : 0;
        Bytes bytes;
        // The converter may hold samples back; at the end it is drained until it has none.
        while (true) {
            data.data_out = out.data();
            data.output_frames = static_cast<long>(out.size());
            if (src_process(converter.get(), &data) != 0) {
                failed = true;
                return;
            }
            std::vector<short> shorts(static_cast<std::size_t>(data.output_frames_gen));
            src_float_to_short_array(out.data(), shorts.data(), static_cast<int>(shorts.size()));
            for (const short sample : shorts) {
                const auto value = static_cast<std::uint16_t>(sample);
                bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
                bytes.push_back(static_cast<std::uint8_t>(value >> 8));
            }
            data.data_in += data.input_frames_used;
            data.input_frames -= data.input_frames_used;
            if (data.input_frames == 0 && (!last || data.output_frames_gen == 0))
                break;
        }
        if (!bytes.empty())
            (*chunk)(std::move(bytes));
    }
};

int onSamples(short* samples, int count, espeak_EVENT* events) {
    auto* utterance = static_cast<Utterance*>(events ? events->user_data : nullptr);
    if (utterance == nullptr)
        return 0;
    if (utterance->stop.stop_requested() || utterance->failed)
        return 1; // stops the synthesis
    if (samples != nullptr && count > 0)
        utterance->convert(samples, count, false);
    return utterance->failed ? 1 : 0;
}

void putLittleEndian(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes wavFile(const Bytes& samples) {
    Bytes out;
    const auto dataSize = static_cast<std::uint32_t>(samples.size());
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    putLittleEndian(out, 36 + dataSize, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2); // PCM
    putLittleEndian(out, 1, 2); // one channel
    putLittleEndian(out, SpokenSign::sampleRate, 4);
    putLittleEndian(out, SpokenSign::sampleRate * 2, 4);
    putLittleEndian(out, 2, 2);
    putLittleEndian(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putLittleEndian(out, dataSize, 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// espeak-ng, started once for the process and never stopped: a second espeak_Initialize after
// espeak_Terminate leaves 1.51's terminate waiting forever on a thread it no longer has.
struct Engine {
    std::mutex mutex; // espeak-ng's state is global
    int rate = 0;     // 0 when it could not start

    Engine() {
        // Without DONT_EXIT espeak-ng ends the whole process when its data is missing.
        rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, chunkMs, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate > 0)
            espeak_SetSynthCallback(onSamples);
        else
            rate = 0;
    }
};

Engine& engine() {
    static Engine* const shared = new Engine; // lives as long as espeak-ng's own globals
    return *shared;
}

} // namespace

SpokenSign::SpokenSign() : mutex(engine().mutex), espeakRate(engine().rate) {}

std::optional<std::string> SpokenSign::voiceFor(std::string_view languageTag) const {
    std::lock_guard lock(mutex);
    if (espeakRate <= 0)
        return std::nullopt;
    const std::string tag = lowerCase(languageTag);
    const std::string primary = tag.substr(0, tag.find('-'));
    std::optional<std::string> found;
    for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
        // MBROLA voices need a program that is seldom installed.
        if ((*voice)->identifier && std::string_view((*voice)->identifier).starts_with("mb/"))
            continue;
        for (const auto& language : languagesOf(**voice)) {
            if (language == tag)
                return language;
            if (language == primary && !found)
                found = language;
        }
    }
    return found;
}

bool SpokenSign::speak(std::string_view text, std::string_view languageTag,
                       const std::function<void(Bytes)>& chunk, std::stop_token stop) {
    const auto language = voiceFor(languageTag);
    if (!language)
        return false;
    std::lock_guard lock(mutex);
    espeak_VOICE wanted{};
    wanted.languages = language->c_str();
    if (espeak_SetVoiceByProperties(&wanted) != EE_OK)
        return false;

    Utterance utterance;
    int error = 0;
    utterance.converter.reset(src_new(SRC_SINC_FASTEST, 1, &error));
    if (!utterance.converter)
        return false;
    utterance.ratio = static_cast<double>(sampleRate) / espeakRate;
    utterance.chunk = &chunk;
    utterance.stop = stop;
    const std::string spoken(text);
    // espeakCHARS_UTF8 without espeakSSML: the text is read as it is, never as markup.
    const espeak_ERROR result = espeak_Synth(spoken.c_str(), spoken.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &utterance);
    if (result == EE_OK && !utterance.failed && !stop.stop_requested())
        utterance.convert(nullptr, 0, true);
    return true;
}

std::optional<Bytes> SpokenSign::wav(std::string_view text, std::string_view languageTag) {
    Bytes samples;
    if (!speak(text, languageTag,
               [&samples](Bytes chunk) { samples.insert(samples.end(), chunk.begin(), chunk.end()); }))
        return std::nullopt;
    return wavFile(samples);
}

} // namespace kestrio::stepd

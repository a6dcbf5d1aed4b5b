// Feeds arbitrary bytes to everything that reads the step service's answers: the first line as a
// step or an error body, the release record, and every line through the speech-line handler.

#include "KestrioCore/ApiClient.h"
#include "KestrioCore/AudioLines.h"
#include "KestrioCore/DesktopStep.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

template <class T>
void tryDecode(std::string_view text) {
    try {
        (void)kestrio::decodeText<T>(text);
    } catch (const kestrio::DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view first = text.substr(0, text.find('\n'));
    tryDecode<kestrio::DesktopStepResponse>(first);
    tryDecode<kestrio::ApiErrorBody>(first);
    tryDecode<kestrio::MacRelease>(first);
    tryDecode<kestrio::DesktopStepRequest>(first);

    kestrio::AudioLines audio(nullptr);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        audio.take(std::string(text.substr(begin, end - begin)));
        begin = end + 1;
    }
    (void)audio.audio("speech");
    (void)audio.audio("next");
    return 0;
}

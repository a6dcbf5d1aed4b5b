#pragma once
// Audio files made for tests: a sine tone encoded by libsndfile into a real file in a temporary
// folder, read back as bytes.

#include "KestrioCore/Bytes.h"

#include <cstdint>
#include <string>

namespace kestrio::test {

struct ToneSpec {
    int format = 0; // libsndfile SF_FORMAT_* major | subtype
    int sampleRate = 24000;
    int channels = 1;
    double seconds = 0.5;
    double frequency = 440;
    double amplitude = 0.5; // 0: silence, which FLAC packs into a few bytes per block
};

// The bytes of the encoded file; empty when libsndfile cannot write the format. Encoded a block
// at a time, so a long tone costs no more memory than its file.
Bytes toneFile(const ToneSpec& tone, const std::string& name);

// The FLAC file with the frame count of its stream header replaced by `frames` (36 bits; 0 means
// unknown), as a broken or hostile encoder may write it.
Bytes claimingFrames(Bytes flac, std::uint64_t frames);

} // namespace kestrio::test

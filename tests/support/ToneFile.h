#pragma once
// Audio files made for tests: a sine tone encoded by libsndfile into a real file in a temporary
// folder, read back as bytes.

#include "KestrioCore/Bytes.h"

#include <string>

namespace kestrio::test {

struct ToneSpec {
    int format = 0; // libsndfile SF_FORMAT_* major | subtype
    int sampleRate = 24000;
    int channels = 1;
    double seconds = 0.5;
    double frequency = 440;
    double amplitude = 0.5;
};

// The bytes of the encoded file; empty when libsndfile cannot write the format.
Bytes toneFile(const ToneSpec& tone, const std::string& name);

} // namespace kestrio::test

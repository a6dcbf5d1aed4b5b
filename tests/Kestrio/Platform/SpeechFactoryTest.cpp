// The speech engine and audio output each KESTRIO_SPEECH value gives, in a program without a
// QCoreApplication: the system's backends cannot start there.

#include "Kestrio/Platform/SpeechFactory.h"
#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"
#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"
#include "support/FactoryRow.h"
#include "support/RowName.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kestrio::test {
namespace {

// Builds a speech engine and an audio output from the same setting and checks that both are of the
// kind the row expects. The engine comes first, then the output; when the output is unavailable,
// the two are also compared with each other, so that one setting cannot give two different
// reasons. Rows that expect notInSession depend on there being no QCoreApplication in the process.
class SpeechSetting : public testing::TestWithParam<FactoryRow> {};

TEST_P(SpeechSetting, GivesBothBackends) {
    // The application object is process-wide, so an earlier test in the same program may have made
    // one. Only the rows that need its absence are skipped then.
    if (GetParam().expected == "notInSession" && QCoreApplication::instance())
        GTEST_SKIP() << "another test of this program made a QCoreApplication";
    const auto engine = makeSpeechEngine(GetParam().setting);
    expectBackend(*engine, GetParam(), "KESTRIO_SPEECH", [](const SpeechEngine& backend) -> std::string {
        return dynamic_cast<const SpeechEngineSimulated*>(&backend) ? "simulated" : "other";
    });
    const auto output = makeAudioOutput(GetParam().setting);
    expectBackend(*output, GetParam(), "KESTRIO_SPEECH", [](const AudioOutput& backend) -> std::string {
        return dynamic_cast<const AudioOutputSimulated*>(&backend) ? "simulated" : "other";
    });
    // Both halves have to be unavailable together, as the engine's reason is dereferenced too. The
    // output then refuses to start and the engine lists no voices, both without throwing.
    if (unavailableReason(*output)) {
        EXPECT_EQ(*unavailableReason(*output), *unavailableReason(*engine));
        EXPECT_FALSE(output->start({}));
        EXPECT_TRUE(engine->voices().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(SpeechFactory, SpeechSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "notInSession"},
                                         FactoryRow{"empty", "", "notInSession"},
                                         FactoryRow{"qt", "qt", "notInSession"},
                                         FactoryRow{"simulated", "simulated", "simulated"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "espeak", "badSetting"}),
                         rowName);

} // namespace
} // namespace kestrio::test

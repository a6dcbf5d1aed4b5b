// Every factory reads its own KESTRIO_* variable from the environment and refuses a value it does
// not know the same way: an unavailable backend whose reason names the variable and the value.

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/DefaultsFactory.h"
#include "Kestrio/Platform/HotKeysFactory.h"
#include "Kestrio/Platform/OverlayFactory.h"
#include "Kestrio/Platform/ScreenCaptureFactory.h"
#include "Kestrio/Platform/SpeechFactory.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace kestrio::test {
namespace {

// One factory with the variable it reads. The variable's name goes both into the environment and
// into the expected reason, so a factory reading another variable fails its row.
struct FacilityRow : test::NamedRow {
    std::string variable;
    std::string accepted; // the values the refusal lists
    // The backend made from the environment, as what every unavailable backend is.
    std::function<std::shared_ptr<const UnavailableBackend>()> make;
};

// Gives factories with different return types one signature. The cast goes from the facility's own
// interface across to UnavailableBackend, which works because the object made is both. A working
// backend gives a null pointer, which the tests catch before they look at the reason.
template <class Factory>
std::function<std::shared_ptr<const UnavailableBackend>()> fromEnvironment(Factory factory) {
    return [factory] { return std::dynamic_pointer_cast<const UnavailableBackend>(factory()); };
}

class FromEnvironment : public testing::TestWithParam<FacilityRow> {};

TEST_P(FromEnvironment, AnUnknownValueIsRefusedByName) {
    // The variable must be set before make runs, because the factory is called without arguments
    // and reads the environment at that moment.
    ScopedEnv forced(GetParam().variable, "no-such-backend");
    const auto backend = GetParam().make();
    // This has to be an ASSERT: with a null backend the next line would dereference it.
    ASSERT_NE(backend, nullptr);
    // The whole text is compared. For the defaults row it reads:
    // KESTRIO_DEFAULTS="no-such-backend" names no backend (file, simulated, none). Adding or
    // renaming a backend therefore means changing the accepted list in its row as well.
    EXPECT_EQ(backend->reason(),
              (UnavailableReason{UnavailableReason::Kind::badSetting,
                                 GetParam().variable + "=\"no-such-backend\" names no backend (" +
                                     GetParam().accepted + ")"}));
}

// Choosing none is a decision and not a mistake, so the kind differs from that of an unknown value
// and the reason is just the assignment, such as KESTRIO_HOTKEYS=none.
TEST_P(FromEnvironment, NoneTurnsItOff) {
    ScopedEnv forced(GetParam().variable, "none");
    const auto backend = GetParam().make();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->reason(),
              (UnavailableReason{UnavailableReason::Kind::turnedOff, GetParam().variable + "=none"}));
}

// The last two rows share KESTRIO_SPEECH, so one value governs both the speech engine and the
// audio output. Each factory is wrapped in a lambda to pick the call without arguments, since
// several can also be called with a setting. A new factory needs a row here to be held to the same
// wording.
INSTANTIATE_TEST_SUITE_P(
    Factories, FromEnvironment,
    testing::Values(FacilityRow{"accessibility", "KESTRIO_ACCESSIBILITY",
                                "atspi, simulated:<fixture.json>, none",
                                fromEnvironment([] { return makeAccessibility(); })},
                    FacilityRow{"defaults", "KESTRIO_DEFAULTS", "file, simulated, none",
                                fromEnvironment([] { return makeDefaults(); })},
                    FacilityRow{"hotKeys", "KESTRIO_HOTKEYS", "x11, simulated, none",
                                fromEnvironment([] { return makeHotKeys(); })},
                    FacilityRow{"mouseMonitor", "KESTRIO_MOUSEMONITOR", "x11, simulated, none",
                                fromEnvironment([] { return makeMouseMonitor(); })},
                    FacilityRow{"reduceMotion", "KESTRIO_REDUCEMOTION", "linux, on, off, none",
                                fromEnvironment([] { return makeReduceMotion(); })},
                    FacilityRow{"compositor", "KESTRIO_COMPOSITOR", "x11, on, off, none",
                                fromEnvironment([] { return makeCompositor(); })},
                    FacilityRow{"screenCapture", "KESTRIO_SCREENCAPTURE", "x11, none",
                                fromEnvironment([] { return makeScreenCapture(); })},
                    FacilityRow{"runningApps", "KESTRIO_RUNNINGAPPS", "linux, none",
                                fromEnvironment([] { return makeRunningApps(); })},
                    FacilityRow{"speechEngine", "KESTRIO_SPEECH", "qt, simulated, none",
                                fromEnvironment([] { return makeSpeechEngine(); })},
                    FacilityRow{"audioOutput", "KESTRIO_SPEECH", "qt, simulated, none",
                                fromEnvironment([] { return makeAudioOutput(); })}),
    rowName);

} // namespace
} // namespace kestrio::test

// The global shortcuts each KESTRIO_HOTKEYS value gives, in a session whose display does not
// answer.

#include "Kestrio/Platform/HotKeysFactory.h"
#include "Kestrio/Platform/Linux/HotKeysX11.h"
#include "Kestrio/Platform/Simulated/HotKeysSimulated.h"
#include "KestrioCore/Shortcut.h"
#include "support/FactoryRow.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace kestrio::test {
namespace {

// The variable is set for the length of each test, so the result does not depend on whether the
// machine running it has a display. Nothing is expected to answer at this one, which is why asking
// for x11 gives notInSession.
class HotKeysSetting : public testing::TestWithParam<FactoryRow> {
protected:
    ScopedEnv display{"DISPLAY", ":9876"};
};

// The lambda names the kind of a working backend, while the rows for unavailable ones expect the
// reason instead.
TEST_P(HotKeysSetting, GivesItsBackend) {
    const auto keys = makeHotKeys(GetParam().setting);
    expectBackend(*keys, GetParam(), "KESTRIO_HOTKEYS", [](const HotKeys& backend) -> std::string {
        if (dynamic_cast<const HotKeysSimulated*>(&backend))
            return "simulated";
        return dynamic_cast<const HotKeysX11*>(&backend) ? "x11" : "other";
    });
    if (unavailableReason(*keys)) {
        // An unavailable backend can still be called: grab reports failure, so a caller needs no
        // separate check first.
        EXPECT_FALSE(keys->grab({ShortcutKeys::space, ShortcutKeys::option}));
    }
}

// Unset, empty and "x11" give the same result, so x11 is the default. Values are compared exactly:
// "X11" and "none " with its trailing space are refused, not folded or trimmed.
INSTANTIATE_TEST_SUITE_P(HotKeysFactory, HotKeysSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "notInSession"},
                                         FactoryRow{"empty", "", "notInSession"},
                                         FactoryRow{"x11", "x11", "notInSession"},
                                         FactoryRow{"simulated", "simulated", "simulated"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "xlib", "badSetting"},
                                         FactoryRow{"caseMatters", "X11", "badSetting"},
                                         FactoryRow{"spacesMatter", "none ", "badSetting"}),
                         rowName);

} // namespace
} // namespace kestrio::test

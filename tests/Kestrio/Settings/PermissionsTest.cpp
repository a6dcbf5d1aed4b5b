/*
 * Checks the command chosen to open the accessibility settings for a desktop name, with an empty
 * command when the desktop is unknown.
 */
#include "Kestrio/Settings/Permissions.h"

#include <gtest/gtest.h>

namespace kestrio {
namespace {

TEST(Permissions, OpensEachDesktopsOwnAccessibilityPanel) {
    using Command = std::vector<std::string>;
    EXPECT_EQ(Permissions::accessibilitySettingsCommand("GNOME"),
              (Command{"gnome-control-center", "universal-access"}));
    // The name may be a colon-separated list, as XDG_CURRENT_DESKTOP allows; the GNOME part is
    // enough to pick the panel.
    EXPECT_EQ(Permissions::accessibilitySettingsCommand("ubuntu:GNOME"),
              (Command{"gnome-control-center", "universal-access"}));
    EXPECT_EQ(Permissions::accessibilitySettingsCommand("KDE"), (Command{"systemsettings", "kcm_access"}));
    EXPECT_EQ(Permissions::accessibilitySettingsCommand("XFCE"), (Command{"xfce4-accessibility-settings"}));
    EXPECT_TRUE(Permissions::accessibilitySettingsCommand("").empty());
    EXPECT_TRUE(Permissions::accessibilitySettingsCommand("openbox").empty());
}

} // namespace
} // namespace kestrio

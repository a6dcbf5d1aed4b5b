#pragma once
// The desktop's "animations off" setting, asked in this order: the settings portal
// (org.gnome.desktop.interface enable-animations), GSettings where the person set the key, KDE's
// AnimationDurationFactor in kdeglobals, GTK's gtk-enable-animations in settings.ini. The first
// one that answers decides; when none does, motion stays on.

#include "Kestrio/Platform/ReduceMotion.h"

#include <optional>
#include <string>

namespace kestrio {

class ReduceMotionLinux : public ReduceMotion {
public:
    struct Sources {
        bool portal = true;
        bool gsettings = true;
        // The XDG config folder holding kdeglobals and gtk-*/settings.ini; empty means
        // $XDG_CONFIG_HOME, else ~/.config.
        std::string configHome;
    };

    ReduceMotionLinux() : ReduceMotionLinux(Sources{}) {}
    explicit ReduceMotionLinux(Sources sources) : sources(std::move(sources)) {}

    bool reduceMotion() override;

    // Each source alone: whether animations are enabled, nothing when it does not say.
    static std::optional<bool> portalAnimations();
    static std::optional<bool> gsettingsAnimations();
    static std::optional<bool> kdeAnimations(const std::string& configHome);
    static std::optional<bool> gtkAnimations(const std::string& configHome);

private:
    std::string configHome() const;

    Sources sources;
};

} // namespace kestrio

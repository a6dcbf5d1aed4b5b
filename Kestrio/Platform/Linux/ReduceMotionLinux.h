#pragma once
// The desktop's "animations off" setting, asked in this order: the settings portal
// (org.gnome.desktop.interface enable-animations), GSettings where the person set the key, KDE's
// AnimationDurationFactor in kdeglobals, GTK's gtk-enable-animations in settings.ini. The first
// one that answers decides; when none does, motion stays on. Read on a thread of its own at the
// start and again whenever one of them tells of a change (the portal's SettingChanged, GSettings'
// changed signal, the files changing), so asking never waits on the portal.

#include "Kestrio/Platform/ReduceMotion.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrio {

class GLibWorker;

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
    explicit ReduceMotionLinux(Sources sources);
    ~ReduceMotionLinux() override;
    ReduceMotionLinux(const ReduceMotionLinux&) = delete;
    ReduceMotionLinux& operator=(const ReduceMotionLinux&) = delete;

    // The last value read; motion stays on until the first read has finished. Never waits.
    bool reduceMotion() override;
    // Waits until more than `after` reads have finished, at most `bound`; the reads finished.
    std::uint64_t waitForRead(std::uint64_t after, std::chrono::milliseconds bound) const;

    // Each source alone: whether animations are enabled, nothing when it does not say. The
    // portal's waits for its answer.
    static std::optional<bool> portalAnimations();
    static std::optional<bool> gsettingsAnimations();
    static std::optional<bool> kdeAnimations(const std::string& configHome);
    static std::optional<bool> gtkAnimations(const std::string& configHome);

    struct Watches;

private:
    std::string configHome() const;
    void read();

    Sources sources;
    std::atomic<bool> reduced{false};
    mutable std::mutex mutex;
    mutable std::condition_variable readDone;
    std::uint64_t reads = 0;
    std::unique_ptr<Watches> watches; // touched on the worker only, but for its cancellation
    std::unique_ptr<GLibWorker> worker;
};

} // namespace kestrio

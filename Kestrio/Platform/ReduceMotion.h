#pragma once
// Whether the person asked the desktop for less motion (animations off).

namespace kestrio {

class ReduceMotion {
public:
    virtual ~ReduceMotion() = default;
    // The desktop's current setting, so a change applies to the next animation. Never waits on
    // another process (the GUI thread asks it at every step). False when the desktop does not say.
    virtual bool reduceMotion() = 0;
};

} // namespace kestrio

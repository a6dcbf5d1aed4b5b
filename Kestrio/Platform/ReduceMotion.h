#pragma once
// Whether the person asked the desktop for less motion (animations off).

namespace kestrio {

class ReduceMotion {
public:
    virtual ~ReduceMotion() = default;
    // Read afresh on every call, so a change in the desktop's settings applies to the next
    // animation. False when the desktop does not say.
    virtual bool reduceMotion() = 0;
};

} // namespace kestrio

#pragma once
// A reduce-motion setting that a test turns on and off.

#include "Kestrio/Platform/ReduceMotion.h"

namespace kestrio {

class ReduceMotionSimulated : public ReduceMotion {
public:
    explicit ReduceMotionSimulated(bool on = false) : on(on) {}
    bool reduceMotion() override { return on; }
    void set(bool value) { on = value; }

private:
    bool on;
};

} // namespace kestrio

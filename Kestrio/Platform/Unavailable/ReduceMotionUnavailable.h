#pragma once
// The reduce-motion setting when no desktop can be asked: it never says to reduce motion.

#include "Kestrio/Platform/ReduceMotion.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class ReduceMotionUnavailable final : public ReduceMotion, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    bool reduceMotion() override { return false; }
};

} // namespace kestrio

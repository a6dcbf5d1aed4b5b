#pragma once
// What every unavailable backend carries beside its facility's interface: the reason its factory
// gave it. Ask any backend with unavailableReason().

#include "Kestrio/Platform/Unavailable/UnavailableReason.h"

#include <utility>

namespace kestrio {

class UnavailableBackend {
public:
    explicit UnavailableBackend(UnavailableReason reason) : why(std::move(reason)) {}
    virtual ~UnavailableBackend() = default;

    const UnavailableReason& reason() const { return why; }

private:
    UnavailableReason why;
};

// Why `backend` is unavailable; null for a backend that works.
template <class Facility>
const UnavailableReason* unavailableReason(const Facility& backend) {
    const auto* unavailable = dynamic_cast<const UnavailableBackend*>(&backend);
    return unavailable ? &unavailable->reason() : nullptr;
}

} // namespace kestrio

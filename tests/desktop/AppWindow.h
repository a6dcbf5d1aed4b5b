#pragma once
// An app's top-level window as the capture sees it, once the app has mapped it.

#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace kestrio::test {

// The first normal-layer window of `pid`; nothing when none is mapped within 30 s.
inline std::optional<std::uint32_t> windowOf(pid_t pid) {
    using namespace std::chrono_literals;
    ScreenCaptureX11 x11;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const CaptureWindow& window : x11.shareableContent().windows)
            if (window.pid == pid && window.layer == WindowLayer::normal)
                return window.id;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

} // namespace kestrio::test

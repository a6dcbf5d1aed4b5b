#pragma once
// Global shortcuts in memory, for tests: combinations can be marked as held by another app, and
// presses are injected.

#include "Kestrio/Platform/HotKeys.h"

#include <mutex>
#include <vector>

namespace kestrio {

class HotKeysSimulated final : public HotKeys {
public:
    bool grab(HotKeyCombination combination) override;
    void release(HotKeyCombination combination) override;
    void setPressed(std::function<void(HotKeyCombination)> pressed) override;

    // Another app holds (or lets go of) the combination.
    void setHeldElsewhere(HotKeyCombination combination, bool held);
    // What this process has claimed, in claim order.
    std::vector<HotKeyCombination> grabbed() const;
    // A press of the combination: runs the callback, on the calling thread, when the combination
    // is claimed. True when it was delivered.
    bool press(HotKeyCombination combination);

private:
    mutable std::mutex mutex;
    std::vector<HotKeyCombination> claimed;
    std::vector<HotKeyCombination> elsewhere;
    std::function<void(HotKeyCombination)> pressed;
};

} // namespace kestrio

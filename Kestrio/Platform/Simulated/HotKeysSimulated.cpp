/*
 * Keeps two lists, the combinations claimed here and those held elsewhere, and passes injected
 * presses to one callback. grab() consults the second list before adding to the first, while
 * press() looks only at the first, so a claim made earlier survives a later mark as held
 * elsewhere.
 */
#include "Kestrio/Platform/Simulated/HotKeysSimulated.h"

#include <algorithm>

namespace kestrio {

namespace {
bool contains(const std::vector<HotKeyCombination>& list, HotKeyCombination combination) {
    return std::find(list.begin(), list.end(), combination) != list.end();
}
} // namespace

bool HotKeysSimulated::grab(HotKeyCombination combination) {
    std::lock_guard lock(mutex);
    if (contains(elsewhere, combination))
        return false;
    // A repeated grab succeeds without a second entry, so a single release() undoes it.
    if (!contains(claimed, combination))
        claimed.push_back(combination);
    return true;
}

void HotKeysSimulated::release(HotKeyCombination combination) {
    std::lock_guard lock(mutex);
    std::erase(claimed, combination);
}

void HotKeysSimulated::setPressed(std::function<void(HotKeyCombination)> callback) {
    std::lock_guard lock(mutex);
    pressed = std::move(callback);
}

void HotKeysSimulated::setHeldElsewhere(HotKeyCombination combination, bool held) {
    std::lock_guard lock(mutex);
    // Erasing first keeps one entry however often the combination is marked.
    std::erase(elsewhere, combination);
    if (held)
        elsewhere.push_back(combination);
}

std::vector<HotKeyCombination> HotKeysSimulated::grabbed() const {
    std::lock_guard lock(mutex);
    return claimed;
}

bool HotKeysSimulated::press(HotKeyCombination combination) {
    std::function<void(HotKeyCombination)> callback;
    {
        std::lock_guard lock(mutex);
        if (!contains(claimed, combination))
            return false;
        // Copied so that it runs after the lock is released; a callback that calls grab() or
        // release() would otherwise deadlock.
        callback = pressed;
    }
    if (callback)
        callback(combination);
    return true;
}

} // namespace kestrio

#pragma once
// The app key in the desktop's Secret Service (through QtKeychain): one item, service name the
// build's KESTRIO_KEYCHAIN_SERVICE and account "appKey". Linux has one store where macOS has a
// data-protection and a login keychain, so there is one copy to read, replace and remove.
// Nothing is ever kept in plain text. Every failure is silent: a failed read is no key, a failed
// save leaves no key. Each call blocks until the Secret Service answers (it may be waiting for
// the person to unlock the keyring) or a bound passes, so callers make them off the GUI thread.

#include <optional>
#include <string>
#include <string_view>

namespace kestrio::Keychain {

// The stored key; nothing when there is none, it cannot be read, or it is not UTF-8.
std::optional<std::string> appKey();
// Replaces any stored key.
void save(std::string_view appKey);
void removeAppKey();

} // namespace kestrio::Keychain

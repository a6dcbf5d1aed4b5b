#pragma once
// What every read needs of an app, asked at once: its toolkit, its windows and, from ATK's
// bridge, the whole tree it keeps (Cache.GetItems).

#include "Kestrio/Platform/Linux/AtspiSnapshot.h"

#include <string>

namespace kestrio::atspi {

// Asks what every read needs of an app (its unique bus name) at once: its toolkit, its windows
// and its cache.
// ATK's bridge answers the whole tree it keeps in one Cache.GetItems call: each object's role,
// name, description, states, interfaces and place among its parent's children. Objects that
// manage their descendants (tree and table views) keep those out of the cache; their children,
// and any list the cache has incomplete, are asked as usual.
void loadApplication(Snapshot& snapshot, const std::string& app);

} // namespace kestrio::atspi

#include "Kestrio/Platform/Defaults.h"

#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"

#include <cstdlib>
#include <string_view>

namespace kestrio {

std::unique_ptr<Defaults> makeDefaults() {
    if (const char* forced = std::getenv("KESTRIO_DEFAULTS");
        forced && std::string_view(forced) == "simulated")
        return std::make_unique<DefaultsSimulated>();
    // Without a home folder the path is empty: a store that reads as empty and refuses writes,
    // rather than one that pretends to keep them.
    return std::make_unique<DefaultsFile>(DefaultsFile::standardPath());
}

Defaults& standardDefaults() {
    static const std::unique_ptr<Defaults> store = makeDefaults();
    return *store;
}

} // namespace kestrio

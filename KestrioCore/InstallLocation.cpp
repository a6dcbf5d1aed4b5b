/*
 * Judges from the path text and the flags alone, without looking at the disk.
 */
#include "KestrioCore/InstallLocation.h"

#include <string>

namespace kestrio::InstallLocation {

bool isInApplications(std::string_view path, std::string_view home) {
    if (home.ends_with('/'))
        home.remove_suffix(1);
    // The closing slash in each prefix keeps "/ApplicationsOld/Kestrio.app" from counting as
    // inside.
    return path.starts_with("/Applications/") || path.starts_with(std::string(home) + "/Applications/");
}

bool shouldOfferMove(std::string_view path, bool translocated, bool quarantined, std::string_view home) {
    if (translocated)
        return true;
    if (!quarantined)
        return false;
    return !isInApplications(path, home);
}

} // namespace kestrio::InstallLocation

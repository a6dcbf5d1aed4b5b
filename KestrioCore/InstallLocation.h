#pragma once
// Whether the app should offer to move itself into an Applications folder: an app run straight
// from a download (still marked as downloaded) cannot update itself where it lies.

#include <string_view>

namespace kestrio::InstallLocation {

// True when `path` lies inside /Applications/ or inside `home`/Applications/ (one trailing "/" of
// `home` ignored); the folders themselves do not count.
bool isInApplications(std::string_view path, std::string_view home);

// Always when translocated; never when not marked as downloaded; otherwise when outside both
// Applications folders.
bool shouldOfferMove(std::string_view path, bool translocated, bool quarantined, std::string_view home);

} // namespace kestrio::InstallLocation

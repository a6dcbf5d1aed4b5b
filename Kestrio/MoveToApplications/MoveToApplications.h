#pragma once
// The move offer at launch: a Kestrio.app still marked as downloaded (the user.xdg.origin.url
// attribute browsers set) outside an Applications folder asks to be moved to
// ~/Applications/Kestrio.app, then copies itself there, drops the mark, puts the old copy in the
// Trash and relaunches from the new place. On Linux an app is never translocated.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace kestrio::MoveToApplications {

// The words of the two dialogs, and the seam the tests answer through.
struct Dialogs {
    // The offer; true for "Move to Applications".
    std::function<bool(const std::string& message, const std::string& informative)> ask;
    // The failure notice.
    std::function<void(const std::string& message, const std::string& informative)> tell;
};

struct Setup {
    std::optional<std::filesystem::path> bundle; // the running bundle
    std::string home;
    Dialogs dialogs;
    std::function<void(const std::filesystem::path& item)> reveal;      // shows the item in the file manager
    std::function<void(const std::filesystem::path& program)> relaunch; // starts it and quits this process

    // The running bundle, the home folder, Qt message boxes, the file manager's ShowItems over
    // D-Bus and the /bin/sh relaunch with QCoreApplication::quit.
    static Setup standard();
};

inline constexpr const char* downloadMark = "user.xdg.origin.url";

// Main thread, first thing at launch. True when the app was moved and a relaunch has started
// (the caller then sets nothing up), false otherwise.
bool offerIfNeeded(const Setup& setup = Setup::standard());

// Whether `path` (the folder or its bin/kestrio) carries the download mark.
bool quarantined(const std::filesystem::path& bundle);

// Moves `source` to `destination`: an existing copy there not signed like `running` is never
// replaced (file_exists), a signed one goes to the Trash first; the copy loses the download mark
// everywhere; the source goes to the Trash. When the two are one bundle only the mark goes.
std::error_code move(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::optional<std::filesystem::path>& running);

} // namespace kestrio::MoveToApplications

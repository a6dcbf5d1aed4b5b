#pragma once
// Keeps the app current: asks the step service for the latest release at start and then daily,
// offers it as `available` when it is newer than the running bundle, and installs it on request:
// download, unpack, signature, version, then the running bundle is exchanged for the new one, the
// new one must answer `--version`, and the app relaunches from it.
//
// `Updater` lives on the GUI thread; the check and the install run on worker threads and publish
// back to it through queued calls, so nothing here blocks the GUI thread. `install` also runs
// synchronously on any other thread (`installRelease`), which is what `kestrio update` does.

#include "Kestrio/Updater/ZipUnpack.h"
#include "KestrioCore/ApiClient.h"
#include "KestrioCore/HttpExchange.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

class QObject;
class QTimer;

namespace kestrio {

class Updater {
public:
    // Why an install failed, in the order of the steps.
    enum class Failure { download, unpack, signature, version, install };

    struct InstallOutcome {
        enum class Kind {
            installed,        // the new bundle is in place and answered its start check
            nothingAvailable, // no release on offer: nothing was done
            failed,           // `failure` says at which step; the running bundle is as it was
            fileError,        // the work folder could not be made: `error`
        } kind = Kind::nothingAvailable;
        Failure failure = Failure::download;
        std::error_code error;
        std::filesystem::path program; // installed: the new bundle's bin/kestrio

        bool operator==(const InstallOutcome&) const = default;
    };

    // What the updater works on. The app uses the defaults; tests give a throwaway bundle.
    struct Setup {
        std::optional<std::filesystem::path> bundle; // the running bundle; none in a build tree
        std::function<std::string()> apiBase;        // the step service, read at each check
        std::shared_ptr<HttpSession> session;
        std::function<void(const std::filesystem::path& program)> relaunch; // after an install
        std::function<void()> quit;                                         // after the relaunch
        std::uint64_t maxDownload = 1024ull * 1024 * 1024;
        ZipUnpack::Limits unpackLimits;
        std::chrono::milliseconds startCheck = std::chrono::seconds(10);
        std::chrono::milliseconds interval = std::chrono::hours(24);

        // The running bundle, Settings::apiBase, the shared session, the /bin/sh relaunch and
        // QCoreApplication::quit.
        static Setup standard();
    };

    explicit Updater(Setup setup = Setup::standard());
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    std::optional<MacRelease> available; // the release on offer
    std::function<void()> onChange;      // after `available` changed
    std::unique_ptr<QTimer> timer;       // the daily check, from start()

    // One check now, then one every `interval`.
    void start();
    // Looks for a release on a worker; `available` and onChange change on the GUI thread, and only
    // when the offer changed (a failed check withdraws it). `finished` (optional) follows either
    // way. A check asked for while one runs joins it.
    void check(std::function<void()> finished = {});
    // Installs `available` on a worker. `passed` follows each step that passed, `finished` the
    // end, both on the GUI thread; after an install the app relaunches and quits (`finished`
    // comes first). False, and nothing started, while an install runs.
    bool install(std::function<void(const InstallOutcome&)> finished = {},
                 std::function<void(Failure)> passed = {});
    bool installing() const { return installer.joinable() && !installDone; }

    // The running bundle's "CFBundleShortVersionString" when it is text, otherwise "0.0.0".
    static std::string currentVersion(const std::optional<std::filesystem::path>& bundle);
    // Whether `bundle` verifies strictly under the signer of `running`, which verifies itself.
    // False whenever `running` is none.
    static bool signedLikeThisApp(const std::filesystem::path& bundle,
                                  const std::optional<std::filesystem::path>& running);
    // The install's steps, blocking; for a worker thread or the command line. `passed` is called
    // on this thread. Cancelled (the work folder removed) when `stop` fires during the download.
    static InstallOutcome installRelease(const MacRelease& release, const Setup& setup,
                                         std::stop_token stop = {},
                                         const std::function<void(Failure)>& passed = {});

    // The offer a check with this answer makes: the release when the running bundle is signed and
    // the release is newer than it.
    static std::optional<MacRelease> candidate(const std::optional<MacRelease>& latest, const Setup& setup);

private:
    void publish(std::optional<MacRelease> found);

    Setup setup;
    std::unique_ptr<QObject> context; // the GUI thread's end of the queued calls
    std::vector<std::function<void()>> checkWaiters;
    bool checking = false;
    bool installDone = true;
    std::jthread checker; // last: joined before the rest goes
    std::jthread installer;
};

} // namespace kestrio

/*
 * Looks for a newer release in the background and swaps the running bundle for it on request. Each
 * worker thread gets its own copy of the setup and hands its result to the GUI thread as a queued
 * call on `context`; the offer, the waiters and the flags change there alone, so they need no
 * lock. The install itself is a static function that works from its arguments. It takes the signer
 * from the running bundle, and the new bundle must carry the same one before it is put in place
 * and started.
 */
#include "Kestrio/Updater/Updater.h"

#include "Kestrio/Settings/Settings.h"
#include "Kestrio/Updater/Bundle.h"
#include "Kestrio/Updater/BundleSignature.h"
#include "Kestrio/Updater/ProgramRun.h"
#include "Kestrio/Updater/ReleaseDownload.h"
#include "KestrioCore/ApiFailure.h"
#include "KestrioCore/Cancelled.h"
#include "KestrioCore/Crypto.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace kestrio {

namespace fs = std::filesystem;

namespace {

Updater::InstallOutcome failed(Updater::Failure failure) {
    Updater::InstallOutcome outcome;
    outcome.kind = Updater::InstallOutcome::Kind::failed;
    outcome.failure = failure;
    return outcome;
}

// Cuts the end only: "1.5.0\n" becomes "1.5.0". Text of nothing but blanks finds no last character
// and becomes empty.
std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// lstat does not follow a symlink, so a link to a folder does not count as one.
bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Both names stay taken throughout: there is no moment without a bundle at the running path.
bool exchange(const fs::path& one, const fs::path& other) {
    // The swap is atomic and needs both paths to exist. Repeating the same call undoes it.
    return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
}

} // namespace

Updater::Setup Updater::Setup::standard() {
    Setup setup;
    setup.bundle = Bundle::running();
    setup.apiBase = [] { return Settings::apiBase(); };
    setup.session = HttpSession::shared();
    // The program's path goes to the shell as $0 and not as part of the command text, so spaces or
    // quotes in it need no escaping. exec then replaces the shell with the program.
    setup.relaunch = [](const fs::path& program) {
        // The shell waits for this process to be gone; a launch failure leaves the app to quit anyway.
        ProgramRun::launch({"/bin/sh", "-c", "sleep 1; exec \"$0\"", program.string()});
    };
    setup.quit = [] { QCoreApplication::quit(); };
    return setup;
}

Updater::Updater(Setup given) : setup(std::move(given)), context(std::make_unique<QObject>()) {}

// Both workers are told to stop before either is joined, so they wind down side by side. The joins
// happen when the thread members are destroyed, while `context` still exists; queued calls not yet
// delivered go with it.
Updater::~Updater() {
    checker.request_stop();
    installer.request_stop();
}

std::string Updater::currentVersion(const std::optional<fs::path>& bundle) {
    if (!bundle)
        return "0.0.0";
    return Bundle::version(*bundle).value_or("0.0.0");
}

bool Updater::signedLikeThisApp(const fs::path& bundle, const std::optional<fs::path>& running) {
    if (!running)
        return false;
    // The running bundle is verified without an expected signer, and the key found there becomes
    // the expected one for `bundle`.
    const auto self = BundleSignature::verify(*running);
    return self && BundleSignature::verify(bundle, *self.signer);
}

std::optional<MacRelease> Updater::candidate(const std::optional<MacRelease>& latest, const Setup& setup) {
    // The version comparison comes first because it is cheap; verifying hashes the files of the
    // bundle.
    if (!latest || !setup.bundle || !latest->isNewer(currentVersion(setup.bundle)))
        return std::nullopt;
    // A kestrio whose own bundle does not verify has no identity to update under.
    if (!BundleSignature::verify(*setup.bundle))
        return std::nullopt;
    return latest;
}

void Updater::start() {
    check();
    timer = std::make_unique<QTimer>();
    timer->setInterval(setup.interval);
    QObject::connect(timer.get(), &QTimer::timeout, context.get(), [this] { check(); });
    timer->start();
}

void Updater::check(std::function<void()> finished) {
    // Added before the test below, so a caller that arrives during a check is answered when that
    // check publishes.
    if (finished)
        checkWaiters.push_back(std::move(finished));
    if (checking)
        return;
    checking = true;
    if (checker.joinable())
        checker.join(); // it has published already and is on its way out
    // The worker uses its copies and leaves the members alone; `this` is used only inside the
    // queued call, on the GUI thread.
    checker = std::jthread([this, gui = context.get(), s = setup](std::stop_token stop) {
        std::optional<MacRelease> latest;
        try {
            latest = ApiClient(s.apiBase ? s.apiBase() : std::string(), s.session, std::nullopt, 25)
                         .latestRelease(stop);
        } catch (const ApiFailure&) {
            latest.reset(); // a failed check counts as no release
        } catch (const std::exception&) {
            latest.reset();
        }
        auto found = candidate(latest, s);
        // A stop is requested by the destructor, so there is no one left to publish to.
        if (stop.stop_requested())
            return;
        QMetaObject::invokeMethod(
            gui, [this, found = std::move(found)] { publish(found); }, Qt::QueuedConnection);
    });
}

void Updater::publish(std::optional<MacRelease> found) {
    // Reset before any callback runs, so a callback may ask for a new check.
    checking = false;
    if (found != available) {
        available = std::move(found);
        if (onChange)
            onChange();
    }
    // The list is moved out first: a waiter that calls check() again adds to the emptied member
    // and not to the list being walked.
    const auto waiters = std::move(checkWaiters);
    checkWaiters.clear();
    for (const auto& waiter : waiters)
        waiter();
}

bool Updater::install(std::function<void(const InstallOutcome&)> finished,
                      std::function<void(Failure)> passed) {
    if (installing())
        return false;
    if (installer.joinable())
        installer.join();
    // Without an offer `finished` still arrives through the event loop and not inside this call,
    // so callers see the same order as with a real install.
    if (!available) {
        if (finished)
            QMetaObject::invokeMethod(
                context.get(), [finished] { finished(InstallOutcome{}); }, Qt::QueuedConnection);
        return true;
    }
    // From here until the queued end call has run, installing() is true, even if the worker has
    // already returned.
    installDone = false;
    // The release is copied, so a check that withdraws or replaces the offer meanwhile does not
    // disturb this install.
    installer =
        std::jthread([this, gui = context.get(), release = *available, s = setup,
                      finished = std::move(finished), passed = std::move(passed)](std::stop_token stop) {
            InstallOutcome outcome;
            try {
                // The step reports are queued before the end call to the same object, and Qt
                // delivers them in that order.
                outcome = installRelease(release, s, stop, [&](Failure step) {
                    if (passed)
                        QMetaObject::invokeMethod(
                            gui, [passed, step] { passed(step); }, Qt::QueuedConnection);
                });
            } catch (const Cancelled&) {
                return;
            }
            QMetaObject::invokeMethod(
                gui,
                [this, finished, outcome] {
                    // Set before `finished` runs, so installing() already answers false inside it.
                    installDone = true;
                    if (finished)
                        finished(outcome);
                    if (outcome.kind == InstallOutcome::Kind::installed) {
                        if (setup.relaunch)
                            setup.relaunch(outcome.program);
                        if (setup.quit)
                            setup.quit();
                    }
                },
                Qt::QueuedConnection);
        });
    return true;
}

Updater::InstallOutcome Updater::installRelease(const MacRelease& release, const Setup& setup,
                                                std::stop_token stop,
                                                const std::function<void(Failure)>& passed) {
    const auto pass = [&](Failure step) {
        if (passed)
            passed(step);
    };
    if (!setup.bundle)
        return failed(Failure::signature);
    const fs::path bundle = *setup.bundle;
    const auto self = BundleSignature::verify(bundle);
    if (!self)
        return failed(Failure::signature);
    // Read before the exchange, since afterwards this path holds the new bundle.
    const std::string current = currentVersion(bundle);

    // Beside the running bundle: the exchange at the end needs both on one file system.
    std::error_code error;
    const fs::path work = bundle.parent_path() / ("kestrio-update-" + Crypto::randomUuid());
    if (!fs::create_directory(work, error)) {
        InstallOutcome outcome;
        outcome.kind = InstallOutcome::Kind::fileError;
        // create_directory returns false without an error when the folder already exists, so that
        // case gets a code of its own.
        outcome.error = error ? error : std::make_error_code(std::errc::file_exists);
        return outcome;
    }
    // Runs on every return and when Cancelled is thrown. After a successful exchange the work
    // folder holds the old bundle, which is removed with it.
    struct RemoveWhenDone {
        fs::path folder;
        ~RemoveWhenDone() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{work};
    fs::permissions(work, fs::perms::owner_all, error);

    const fs::path archive = work / "release.zip";
    if (!ReleaseDownload::fetch(setup.session, release.url, archive, setup.maxDownload, stop))
        return failed(Failure::download);
    pass(Failure::download);

    const fs::path unpacked = work / "unpacked";
    // unpack answers false for a stop as well as for a bad archive, so the stop is tested first
    // and is not reported as a failed unpack.
    const bool unpackedWell = ZipUnpack::unpack(archive, unpacked, setup.unpackLimits, stop);
    if (stop.stop_requested())
        throw Cancelled{};
    fs::remove(archive, error);
    const fs::path app = unpacked / Bundle::folderName;
    if (!unpackedWell || !isFolder(app))
        return failed(Failure::unpack);
    pass(Failure::unpack);

    // A bundle correctly signed by another key is refused here, before its version is read or its
    // program run.
    if (!BundleSignature::verify(app, *self.signer))
        return failed(Failure::signature);
    pass(Failure::signature);

    // The bundle must carry exactly the announced version: an announced 1.5.0 that unpacks as
    // 1.4.9 is refused. The newer-than test is repeated because this function can be called
    // without candidate().
    if (Bundle::version(app).value_or("") != release.version || !release.isNewer(current))
        return failed(Failure::version);
    pass(Failure::version);
    // The last point at which a stop counts. After the exchange the steps run on to success or to
    // the swap back.
    if (stop.stop_requested())
        throw Cancelled{};

    if (!exchange(bundle, app))
        return failed(Failure::install);
    // The new program is started from its final path. No answer means it did not start, ran past
    // the bound or exited with an error.
    const auto answer =
        ProgramRun::output({(bundle / Bundle::program).string(), "--version"}, setup.startCheck);
    if (!answer || trimmed(*answer) != release.version) {
        exchange(bundle, app); // the old bundle back; the new one goes with the work folder
        return failed(Failure::install);
    }
    pass(Failure::install);
    InstallOutcome outcome;
    outcome.kind = InstallOutcome::Kind::installed;
    outcome.program = bundle / Bundle::program;
    return outcome;
}

} // namespace kestrio

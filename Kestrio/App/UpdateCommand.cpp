/*
 * Runs an update from the command line: it asks the service for the latest release, lets the
 * updater decide whether that is on offer, and installs it unless only a check was wanted. Exit
 * statuses separate the outcomes: 0 when installed, checked or nothing is on offer, 1 when the
 * service or the work folder fails, 2 for wrong arguments, and from 3 up for the step that
 * refused.
 */
#include "Kestrio/App/UpdateCommand.h"

#include "KestrioCore/ApiFailure.h"

#include <optional>

namespace kestrio {

namespace {

const char* stepName(Updater::Failure step) {
    switch (step) {
    case Updater::Failure::download:
        return "download";
    case Updater::Failure::unpack:
        return "unpack";
    case Updater::Failure::signature:
        return "signature";
    case Updater::Failure::version:
        return "version";
    case Updater::Failure::install:
        return "install";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new enumerator is not handled.
    return "install";
}

const char* reason(Updater::Failure failure) {
    switch (failure) {
    case Updater::Failure::download:
        return "the release could not be downloaded (HTTPS only, status 200, within the size limit)";
    case Updater::Failure::unpack:
        return "the archive is not a safe zip with Kestrio.app at its top";
    case Updater::Failure::signature:
        return "the new bundle is not signed like this one, or this kestrio is not in a signed bundle";
    case Updater::Failure::version:
        return "the new bundle is not the version on offer, or not newer than this one";
    case Updater::Failure::install:
        return "the new bundle could not be put in place or did not start; this one is unchanged";
    }
    return "refused";
}

} // namespace

int updateExitStatus(Updater::Failure failure) {
    // Follows the enumerators' values, so reordering them changes the statuses callers see: value
    // 0 gives 3, value 2 gives 5, clear of the 1 and 2 used below.
    return 3 + static_cast<int>(failure);
}

int updateCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                  const Updater::Setup& setup) {
    // Only a single --check counts; a repeated one is refused like any unknown argument.
    const bool checkOnly = arguments.size() == 1 && arguments[0] == "--check";
    if (!arguments.empty() && !checkOnly) {
        err << "kestrio: update takes nothing or --check\nusage: kestrio update [--check]\n";
        return 2;
    }
    const std::string current = Updater::currentVersion(setup.bundle);
    std::optional<MacRelease> latest;
    try {
        latest = ApiClient(setup.apiBase(), setup.session, std::nullopt, 25).latestRelease();
    } catch (const ApiFailure&) {
        err << "kestrio: the step service at " << setup.apiBase() << " could not be asked\n";
        return 1;
    } catch (const std::exception&) {
        err << "kestrio: the step service at " << setup.apiBase() << " could not be asked\n";
        return 1;
    }
    const auto offer = Updater::candidate(latest, setup);
    // The empty offer does not say why, so the reason is worked out again here: no bundle first,
    // then a newer release that was still not offered, which is put down to the missing signature.
    if (!offer) {
        if (!setup.bundle)
            out << "no update on offer: this kestrio is not in a bundle\n";
        else if (latest && latest->isNewer(current))
            out << "no update on offer: this kestrio's bundle is not signed\n";
        else
            out << "no update on offer: Kestrio " << current << " is current\n";
        return 0;
    }
    out << "Kestrio " << offer->version << " is on offer (running " << current << "): " << offer->url << "\n";
    if (checkOnly)
        return 0;

    // Called as steps finish; the flush shows each line at once even when the output is buffered.
    const auto outcome = Updater::installRelease(*offer, setup, {}, [&](Updater::Failure step) {
        out << stepName(step) << ": done\n";
        out.flush();
    });
    switch (outcome.kind) {
    case Updater::InstallOutcome::Kind::installed:
        out << "installed Kestrio " << offer->version << " in " << setup.bundle->string()
            << "; start it again to use it\n";
        return 0;
    case Updater::InstallOutcome::Kind::nothingAvailable:
        return 0;
    case Updater::InstallOutcome::Kind::fileError:
        err << "kestrio: no work folder beside the bundle: " << outcome.error.message() << "\n";
        return 1;
    case Updater::InstallOutcome::Kind::failed:
        break;
    }
    // Only a refused step gets here, as the other outcomes have returned above.
    err << "kestrio: refused at " << stepName(outcome.failure) << ": " << reason(outcome.failure) << "\n";
    return updateExitStatus(outcome.failure);
}

} // namespace kestrio

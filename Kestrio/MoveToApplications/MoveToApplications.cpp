/*
 * Offers to move the running bundle into the home's Applications folder, carries out the move and
 * starts the program from there. offerIfNeeded() decides, asks and reports, while move() does the
 * file work. Setup carries the bundle, the home and the callbacks, so the dialogs, the file
 * manager and the relaunch can be replaced. move() trashes an app already in place, copies,
 * renames and clears the download marks, and trashes the source last, so the original stays until
 * the new copy stands.
 */
#include "Kestrio/MoveToApplications/MoveToApplications.h"

#include "Kestrio/Platform/Linux/FileManager.h"

#include "Kestrio/Platform/Linux/XdgFolders.h"
#include "Kestrio/Updater/Bundle.h"
#include "Kestrio/Updater/ProgramRun.h"
#include "Kestrio/Updater/Updater.h"
#include "KestrioCore/Crypto.h"
#include "KestrioCore/InstallLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace kestrio::MoveToApplications {

namespace fs = std::filesystem;

namespace {

// With a null buffer of size 0, lgetxattr reports just the value's length, so 0 or more means that
// the attribute exists. It looks at a symlink itself, not at its target.
bool marked(const fs::path& path) {
    return ::lgetxattr(path.c_str(), downloadMark, nullptr, 0) >= 0;
}

void dropMark(const fs::path& path) {
    ::lremovexattr(path.c_str(), downloadMark); // ENODATA: there was none
}

std::error_code trash(const fs::path& path) {
    // Qt 6.4 makes only the last folder of the home trash; without ~/.local/share it moves the
    // item into "files/" under the working folder instead. The trash made whole first, it does not.
    std::error_code error;
    // Errors from these steps are not acted on: whether moveToTrash succeeds decides the result.
    const fs::path home = XdgFolders::ofSession().dataHome() / "Trash";
    fs::create_directories(home / "files", error);
    fs::create_directories(home / "info", error);
    fs::permissions(home, fs::perms::owner_all, error);
    QString inTrash;
    if (!QFile::moveToTrash(QString::fromStdString(path.string()), &inTrash))
        return std::make_error_code(std::errc::permission_denied);
    return {};
}

// equivalent() sees through symlinks but can't match paths that don't exist; the normalised text
// then decides, so /a/./b and /a/b are the same.
bool same(const fs::path& one, const fs::path& other) {
    std::error_code error;
    return fs::equivalent(one, other, error) || one.lexically_normal() == other.lexically_normal();
}

// The name of the folder that holds `item`, as the file manager shows it.
std::string folderName(const fs::path& item) {
    // The root has no filename, so an item directly under it would otherwise get a blank name.
    const auto folder = item.parent_path().filename().string();
    return folder.empty() ? "/" : folder;
}

// Returns the box it was given, so tell can chain its warning icon over the one set here.
QMessageBox& prepared(QMessageBox& box, const std::string& message, const std::string& informative) {
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    box.setIcon(QMessageBox::Information);
    return box;
}

} // namespace

Setup Setup::standard() {
    Setup setup;
    setup.bundle = Bundle::running();
    setup.home = QDir::homePath().toStdString();
    setup.dialogs.ask = [](const std::string& message, const std::string& informative) {
        QMessageBox box;
        prepared(box, message, informative);
        auto* move = box.addButton(QStringLiteral("Move to Applications"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
        box.setDefaultButton(move);
        box.exec();
        // Not Now, Escape and closing the window all come out as false.
        return box.clickedButton() == move;
    };
    setup.dialogs.tell = [](const std::string& message, const std::string& informative) {
        QMessageBox box;
        prepared(box, message, informative).setIcon(QMessageBox::Warning);
        box.exec();
    };
    // Not waited for: the file manager may take its time to start, or not be there at all.
    setup.reveal = [](const fs::path& item) { FileManager::showItem(item); };
    setup.relaunch = [](const fs::path& program) {
        // The pause gives this process a second to quit before the new copy starts. The path
        // arrives as $0 and not as part of the script, so spaces and quotes in it need no
        // escaping.
        ProgramRun::launch({"/bin/sh", "-c", "sleep 1; exec \"$0\"", program.string()});
        QCoreApplication::quit();
    };
    return setup;
}

bool quarantined(const fs::path& bundle) {
    return marked(bundle) || marked(bundle / Bundle::program);
}

std::error_code move(const fs::path& source, const fs::path& destination,
                     const std::optional<fs::path>& running) {
    std::error_code error;
    // When the source already stands at the destination, nothing is copied or trashed and only the
    // marks are cleared.
    const bool one = same(source, destination);
    if (!one) {
        struct stat info {};
        // lstat doesn't follow links, so even a dangling symlink counts as something in the way.
        if (::lstat(destination.c_str(), &info) == 0) {
            if (!Updater::signedLikeThisApp(destination, running))
                return std::make_error_code(std::errc::file_exists);
            if ((error = trash(destination)))
                return error;
        }
        // Copied under a name of its own first, so no half copy ever stands at the destination.
        fs::create_directories(destination.parent_path(), error);
        // Beside the destination, so the rename stays within one folder; the UUID keeps separate
        // attempts from colliding.
        const fs::path partial =
            destination.parent_path() / ("." + destination.filename().string() + "-" + Crypto::randomUuid());
        fs::copy(source, partial, fs::copy_options::recursive, error);
        if (!error)
            fs::rename(partial, destination, error);
        if (error) {
            // A separate code, so that the clean-up doesn't overwrite the error to return.
            std::error_code ignored;
            fs::remove_all(partial, ignored);
            return error;
        }
    }
    // The walk below yields the folder's contents but not the folder itself.
    dropMark(destination);
    for (fs::recursive_directory_iterator walk(destination, error), end; !error && walk != end;
         walk.increment(error))
        dropMark(walk->path());
    if (error)
        return error;
    // Last of all, so a failure in any earlier step leaves the source where it was.
    if (!one)
        return trash(source);
    return {};
}

bool offerIfNeeded(const Setup& setup) {
    if (!setup.bundle)
        return false;
    const fs::path source = *setup.bundle;
    if (!InstallLocation::shouldOfferMove(source.string(), false, quarantined(source), setup.home))
        return false;
    if (!setup.dialogs.ask("Move Kestrio to your Applications folder?",
                           "Kestrio is running from " + folderName(source) +
                               ". In Applications it can update itself and open at login."))
        return false;
    const fs::path destination = fs::path(setup.home) / "Applications" / Bundle::folderName;
    // An error_code tests true when it holds an error, so this branch is the failed move.
    if (move(source, destination, setup.bundle)) {
        setup.dialogs.tell(
            "Kestrio couldn't move itself",
            "Drag Kestrio into the Applications folder in your home folder with the file manager, "
            "then open it from there.");
        if (setup.reveal)
            setup.reveal(source);
        return false;
    }
    if (setup.relaunch)
        setup.relaunch(destination / Bundle::program);
    // True only after a move that worked; no offer, a refusal and a failure all give false.
    return true;
}

} // namespace kestrio::MoveToApplications

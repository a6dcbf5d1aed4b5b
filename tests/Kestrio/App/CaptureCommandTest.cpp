// `kestrio capture` with its backends turned off: every one that is unavailable says why, and
// what is wrong with the command line or the folder is said before anything is read.

#include "Kestrio/App/CaptureCommand.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

// Calls captureCommand inside the test process, with string streams for its output and errors, and
// checks the exit status, the error text and what is left in a temporary folder. Every test sets
// the three backend variables first, so the outcome does not hang on the desktop session it runs
// in. The two plain tests pass valid arguments and end with 1 because of a backend. The
// parameterised suite feeds in rows of bad arguments or folders, puts the temporary path in place
// of OUT, and compares the whole error text.
TEST(CaptureCommand, NamesEachBackendThatIsTurnedOff) {
    TempFolder temp;
    ScopedEnv screen("KESTRIO_SCREENCAPTURE", "none");
    ScopedEnv apps("KESTRIO_RUNNINGAPPS", "none");
    ScopedEnv accessibility("KESTRIO_ACCESSIBILITY", "none");
    std::ostringstream out, err;
    // Process 1 exists on every Linux system, so the "not running" line below comes from the
    // turned-off list of apps, not from a missing process.
    const std::vector<std::string> arguments{"--pid=1", "--out=" + (temp / "seen").string()};
    EXPECT_EQ(captureCommand(arguments, out, err), 1);
    // Equality fixes the order of the lines as well as their words. KESTRIO_SCREENCAPTURE is none
    // here too, yet no line about the screen is expected on this path.
    EXPECT_EQ(err.str(), "kestrio capture: running apps cannot be told apart: KESTRIO_RUNNINGAPPS=none\n"
                         "kestrio capture: the app's controls cannot be read: KESTRIO_ACCESSIBILITY=none\n"
                         "kestrio capture: process 1 is not running\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(std::filesystem::exists(temp / "seen")) << "the folder it made is gone again";
}

TEST(CaptureCommand, AScreenCaptureNamedWrongFailsWithTheValueItRefused) {
    TempFolder temp;
    // Not one of the names the message lists (x11, none), so this is a refused value and not a
    // backend turned off.
    ScopedEnv screen("KESTRIO_SCREENCAPTURE", "wayland");
    // Nothing of the session is asked.
    ScopedEnv apps("KESTRIO_RUNNINGAPPS", "none");
    ScopedEnv accessibility("KESTRIO_ACCESSIBILITY", "none");
    std::ostringstream out, err;
    // Options come as separate words here and joined with "=" in the test above; both spellings
    // have to work.
    const std::vector<std::string> arguments{"--app", "Anything", "--out", (temp / "seen").string()};
    EXPECT_EQ(captureCommand(arguments, out, err), 1);
    // Searched for, not compared whole, because the other two backends are turned off and can add
    // lines of their own.
    EXPECT_NE(
        err.str().find("kestrio capture: the screen cannot be captured: KESTRIO_SCREENCAPTURE=\"wayland\" "
                       "names no backend (x11, none)\n"),
        std::string::npos)
        << err.str();
}

// A command line or a folder that cannot work ends the command with its one line, before any
// backend is made (the turned-off ones would each say so first).
struct RefusalRow : NamedRow {
    // The rows are built before the test body makes its folder, so they cannot hold the real path.
    std::vector<std::string> arguments; // "OUT" stands for a folder in the test's temporary one
    // 2 is for a command line that is refused, 1 for a folder that cannot be written into.
    int status = 2;
    // The error text without the usage line, which the test adds itself when the status is 2.
    std::string said;
};

class CaptureRefusal : public testing::TestWithParam<RefusalRow> {};

TEST_P(CaptureRefusal, SaysWhatIsWrongBeforeAnythingIsRead) {
    TempFolder temp;
    // A plain file where a folder is needed: OUT/file and OUT/file/seen then both fail with "Not a
    // directory".
    std::ofstream(temp / "file") << "not a folder";
    ScopedEnv screen("KESTRIO_SCREENCAPTURE", "none");
    ScopedEnv apps("KESTRIO_RUNNINGAPPS", "none");
    ScopedEnv accessibility("KESTRIO_ACCESSIBILITY", "none");
    std::vector<std::string> arguments;
    // Copied, because the parameter is const and the replacement edits the string in place.
    for (std::string argument : GetParam().arguments) {
        // Only the first OUT in an argument is replaced, and case counts: with the folder /tmp/t,
        // "--out=OUT/seen" becomes "--out=/tmp/t/seen" and the flag itself stays as it is.
        if (const auto at = argument.find("OUT"); at != std::string::npos)
            argument.replace(at, 3, temp.path().string());
        arguments.push_back(argument);
    }
    std::string said = GetParam().said;
    if (const auto at = said.find("OUT"); at != std::string::npos)
        said.replace(at, 3, temp.path().string());
    std::ostringstream out, err;
    EXPECT_EQ(captureCommand(arguments, out, err), GetParam().status);
    if (GetParam().status == 2)
        said += "usage: kestrio capture [--pid N | --app NAME] [--window TITLE] --out DIR\n";
    EXPECT_EQ(err.str(), said);
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(std::filesystem::exists(temp / "seen"));
}

// "12x" shows that a leading number is not enough for --pid. The two rows with status 1 give a
// valid --pid, so that the folder is the only thing wrong with them. The inner braces around each
// name fill the NamedRow base.
INSTANTIATE_TEST_SUITE_P(
    CaptureCommand, CaptureRefusal,
    testing::Values(
        RefusalRow{{"pidNotANumber"},
                   {"--pid", "12x", "--out", "OUT/seen"},
                   2,
                   "kestrio capture: --pid needs a process id, not \"12x\"\n"},
        RefusalRow{{"pidEqualsNotANumber"},
                   {"--pid=-3", "--out=OUT/seen"},
                   2,
                   "kestrio capture: --pid needs a process id, not \"-3\"\n"},
        RefusalRow{{"noOut"}, {"--pid", "1"}, 2, "kestrio capture: --out names the folder to write into\n"},
        RefusalRow{{"emptyOut"}, {"--out="}, 2, "kestrio capture: --out needs a folder\n"},
        RefusalRow{{"emptyApp"}, {"--app=", "--out", "OUT/seen"}, 2, "kestrio capture: --app needs a name\n"},
        RefusalRow{{"flagWithoutValue"}, {"--out"}, 2, "kestrio capture: --out needs a value\n"},
        RefusalRow{{"unknownFlag"},
                   {"--display", "0", "--out", "OUT/seen"},
                   2,
                   "kestrio capture: unknown argument \"--display\"\n"},
        RefusalRow{{"pidAndApp"},
                   {"--pid", "1", "--app=Files", "--out", "OUT/seen"},
                   2,
                   "kestrio capture: --pid and --app name the app twice; give one\n"},
        RefusalRow{{"outIsAFile"},
                   {"--pid", "1", "--out", "OUT/file"},
                   1,
                   "kestrio capture: cannot write into OUT/file: Not a directory\n"},
        RefusalRow{{"outUnderAFile"},
                   {"--pid=1", "--out=OUT/file/seen"},
                   1,
                   "kestrio capture: cannot write into OUT/file/seen: Not a directory\n"}),
    rowName);

} // namespace
} // namespace kestrio::test

// `kestrio defaults` and the command line's help, run as a child process on a throwaway
// XDG_CONFIG_HOME.

#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Settings/Settings.h"
#include "support/ProgramRun.h"
#include "support/RowName.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Each test starts the program as a child process, waits for it, and judges it by its exit status,
// its two output streams and the settings file it leaves behind. The fixture's `program` does this
// in one step, while the test with concurrent writers calls `start` and `finish` apart so that
// children overlap. State passes between runs through the settings file alone, so a later run, or
// a `DefaultsFile` opened on the same path here, sees what an earlier one stored. The help and
// usage tables reuse the fixture and so begin from an empty folder for each row.
extern char** environ;

namespace kestrio::test {
namespace {

using Outcome = ProgramOutcome;

class DefaultsCommand : public testing::Test {
protected:
    // Must stay above `file`, whose initialiser uses it: members are initialised in the order they
    // are declared.
    TempFolder temp;
    // Where the child keeps its settings when XDG_CONFIG_HOME is `temp / "config"`, as `start`
    // sets it. The two paths have to change together, or the tests would look at a file the child
    // never touches.
    std::filesystem::path file = temp / "config/Kestrio/settings.json";

    // Starts the program with `args`; its output goes to files of its own in the temporary folder.
    pid_t start(const std::vector<std::string>& args, int number = 0, const std::string& forced = {}) {
        // The child's settings are steered through its environment alone, so the user's own
        // settings stay out of the test.
        std::vector<std::string> extra = {"XDG_CONFIG_HOME=" + (temp / "config").string()};
        // An empty `forced` means that no backend is asked for, not that the variable is set to an
        // empty string.
        if (!forced.empty())
            extra.push_back("KESTRIO_DEFAULTS=" + forced);
        // The program's own path goes first, as argv[0]; `args` holds just what a user would type
        // after it.
        std::vector<std::string> argv = {KESTRIO_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid =
            startProgram(std::move(argv), environmentWith(extra, {"XDG_CONFIG_HOME", "KESTRIO_DEFAULTS"}),
                         output("out", number), output("err", number));
        // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one. A failed start is therefore recorded and the test goes on.
        EXPECT_GT(pid, 0);
        return pid;
    }

    // `number` has to be the one given to `start`, since the names of the output files are rebuilt
    // from it. With another number the outcome would carry a different child's output.
    Outcome finish(pid_t pid, int number = 0) {
        return finishProgram(pid, output("out", number), output("err", number));
    }

    // For example, `output("err", 3)` is `err3` in the temporary folder. `start` and `finish` both
    // get their names here, which keeps them in agreement.
    std::filesystem::path output(const std::string& stream, int number) const {
        return temp / (stream + std::to_string(number));
    }

    // The child has ended by the time this returns, so its writes can be checked at once. Runs
    // made this way share number 0 and thus the same two output files; children that overlap need
    // `start` with numbers of their own.
    Outcome program(const std::vector<std::string>& args, const std::string& forced = {}) {
        return finish(start(args, 0, forced));
    }
};

// Values go in through the command line and come out through the accessors the app uses, so a key
// or type that the two sides spell differently fails here.
TEST_F(DefaultsCommand, WritesTheReadOnlySettingsTheAppReads) {
    const std::string api = "https://steps.kestrio.test/v2";
    EXPECT_EQ(program({"defaults", "write", "apiBase", "--string", api}).status, 0);
    // Without a type option the value is stored as a string, just as with `--string` above.
    EXPECT_EQ(program({"defaults", "write", "consoleBase", "https://console.kestrio.test"}).status, 0);
    EXPECT_EQ(program({"defaults", "write", "devControl", "--bool", "true"}).status, 0);
    EXPECT_EQ(program({"defaults", "write", "evalModel", "grader-2"}).status, 0);
    EXPECT_EQ(program({"defaults", "write", "blocklist", "--array", "a", "b", "c"}).status, 0);

    // This store stays open while later children write and delete. The checks further down pass
    // only if it picks up changes made by another process rather than answering from what it first
    // read.
    DefaultsFile store(file);
    EXPECT_EQ(Settings::apiBase(store), api);
    EXPECT_EQ(Settings::consoleBase(store), "https://console.kestrio.test");
    EXPECT_TRUE(Settings::devControl(store));
    EXPECT_EQ(Settings::evalModel(store), "grader-2");
    EXPECT_EQ(Settings::blocklist(store), (std::vector<std::string>{"a", "b", "c"}));

    // A key outside the known ones, and a number, which the command line has no type option for.
    // It shows that `read` lists such entries too, after the known keys.
    EXPECT_TRUE(store.set("key0", 7));
    const auto all = program({"defaults", "read"});
    EXPECT_EQ(all.status, 0);
    // The known keys in their order, stored or with their defaults, then the others.
    EXPECT_EQ(all.out, "blocklist = [\"a\",\"b\",\"c\"]\n"
                       "apiBase = \"https://steps.kestrio.test/v2\"\n"
                       "consoleBase = \"https://console.kestrio.test\"\n"
                       "recordGuides = false (default)\n"
                       "devControl = true\n"
                       "showOrb = true (default)\n"
                       "evalModel = \"grader-2\"\n"
                       "readAloud = \"always\" (default)\n"
                       "shortcut not stored (default: the first of Alt+Space, Ctrl+Space, Alt+Super+Space, "
                       "Ctrl+Alt+A that no other program holds)\n"
                       "orbOrigin not stored (default: the bottom right of the main display)\n"
                       "key0 = 7\n");

    // A single string is printed without its JSON quotes, ready for use in a shell, whereas the
    // full listing above quotes it. Booleans and arrays look the same in both.
    const auto one = program({"defaults", "read", "apiBase"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, api + "\n") << "strings come out as they are";
    EXPECT_EQ(program({"defaults", "read", "devControl"}).out, "true\n");
    EXPECT_EQ(program({"defaults", "read", "blocklist"}).out, R"(["a","b","c"])"
                                                              "\n");

    // An array may have no elements, so this stores an empty list and succeeds; `--string` with
    // nothing after it is a usage error (see `writeTypeOnly`).
    EXPECT_EQ(program({"defaults", "write", "blocklist", "--array"}).status, 0);
    EXPECT_EQ(Settings::blocklist(store), std::vector<std::string>{});
    // After the delete the accessor gives false, which a stored false would give as well. The
    // check for `nullopt` tells the two apart: the key itself is gone.
    EXPECT_EQ(program({"defaults", "delete", "devControl"}).status, 0);
    EXPECT_FALSE(Settings::devControl(store));
    EXPECT_EQ(store.value("devControl"), std::nullopt);
}

// Three wordings are covered: a default that can only be described, a default with a value, and an
// unknown key, which has no default to name. The status is 1, as the command was well formed; 2 is
// kept for usage errors.
TEST_F(DefaultsCommand, ReadingAnAbsentKeyFailsWithAMessageThatNamesItsDefault) {
    const auto run = program({"defaults", "read", "evalModel"});
    EXPECT_EQ(run.status, 1);
    // The message goes to the error stream alone, so a script that captures the output gets
    // nothing rather than a sentence.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kestrio: no value is stored for \"evalModel\" (the default is requests name no model)\n");
    EXPECT_EQ(program({"defaults", "read", "showOrb"}).err,
              "kestrio: no value is stored for \"showOrb\" (the default is true)\n");
    EXPECT_EQ(program({"defaults", "read", "mystery"}).err, "kestrio: no value is stored for \"mystery\"\n");
}

// The expected lines are built from `Settings::knownKeys()`, so a key added there is covered
// without a change to this test.
TEST_F(DefaultsCommand, ReadShowsEveryKnownKeyWithTheDefaultTheAppGoesBy) {
    const auto empty = program({"defaults", "read"});
    EXPECT_EQ(empty.status, 0);
    DefaultsFile store(file);
    const std::vector<Settings::KnownKey> known = Settings::knownKeys();
    std::size_t line = 0;
    std::istringstream lines(empty.out);
    for (std::string text; std::getline(lines, text); ++line) {
        // Has to be an ASSERT: one line too many would otherwise index past the end of `known`
        // below.
        ASSERT_LT(line, known.size()) << empty.out;
        const Settings::KnownKey& key = known[line];
        // A key has either a standard value, shown as JSON, or just a note in words for a default
        // that is worked out elsewhere, as with `shortcut`.
        if (key.standard)
            EXPECT_EQ(text, std::string(key.key) + " = " + key.standard->dump() + " (default)");
        else
            EXPECT_EQ(text, std::string(key.key) + " not stored (default: " + key.note + ")");
    }
    // The loop checks only the lines that were printed, so a listing that stops early would pass
    // it. The count catches that.
    EXPECT_EQ(line, known.size());
    // What the app reads of an empty store is what is shown.
    EXPECT_NE(empty.out.find("apiBase = \"" + Settings::apiBase(store) + "\" (default)\n"),
              std::string::npos);
    EXPECT_NE(empty.out.find("showOrb = true (default)\n"), std::string::npos);
    // Covers both the child's `read` and the accessor called on `store` above.
    EXPECT_FALSE(std::filesystem::exists(file)) << "reading stores nothing";
}

// The text is compared whole, so the order of the keys and the padding count too: descriptions
// start two columns after the longest name, `recordGuides`.
TEST_F(DefaultsCommand, KeysListsEachKnownKeyWithItsType) {
    const auto run = program({"defaults", "keys"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "blocklist     array of strings: app ids that are never read or captured\n"
              "apiBase       string (an absolute URL): the step service's base URL\n"
              "consoleBase   string (an absolute URL): the web console's base URL\n"
              "recordGuides  boolean: whether each guide is recorded to disk\n"
              "devControl    boolean: developer-only behaviour\n"
              "showOrb       boolean: whether the orb is shown\n"
              "evalModel     string: the model named with every step request\n"
              "readAloud     string (always, never) or boolean: whether steps are read aloud\n"
              "shortcut      string (optionSpace, controlSpace, optionCommandSpace, controlOptionA): the "
              "shortcut that opens the ask box\n"
              "orbOrigin     string (\"{x, y}\"): the orb's place on screen\n");
}

// Help goes to the standard output and exits with 0: all commands, each with one line saying
// what it does, or one command with its options.
struct HelpRow : test::NamedRow {
    std::vector<std::string> args;
    // Fragments that must each occur somewhere in the output. Text outside them is free to change
    // without touching the table.
    std::vector<std::string> says;
};

// `WithParamInterface` rather than `TestWithParam`, because the fixture already derives from
// `testing::Test` and a second such base would be ambiguous.
class CommandHelp : public DefaultsCommand, public testing::WithParamInterface<HelpRow> {};

TEST_P(CommandHelp, PrintsUsageAndExitsWithZero) {
    const auto run = program(GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("usage: kestrio ")) << run.out;
    for (const auto& part : GetParam().says)
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
}

// Three fragments: neighbouring literals with no comma between them join into one string. The last
// therefore also fixes the order of the command descriptions, with nothing in between.
const std::vector<std::string> everyCommand = {
    "usage: kestrio [kestrio://URL]\n       kestrio --version\n       kestrio -h | --help | COMMAND --help\n",
    "       kestrio capture [--pid N | --app NAME] [--window TITLE] --out DIR\n",
    "\n  (none)       start the desktop app; with a kestrio: URL, hand it to the app running\n"
    "  --version    print the version of this kestrio\n"
    "  defaults     read, write and delete Kestrio's settings (Kestrio/settings.json in $XDG_CONFIG_HOME, "
    "else ~/.config)\n"
    "  capture      write what the step service would see of a running app: capture.jpg, elements.json and "
    "last-capture.txt in DIR\n"
    "  update       install the release on offer into the bundle this kestrio runs from; --check only prints "
    "it\n"};
const std::vector<std::string> captureHelp = {
    "usage: kestrio capture [--pid N | --app NAME] [--window TITLE] --out DIR\n\nWrite what the step service",
    "  --window TITLE  read and draw only the app's window whose title contains TITLE\n",
    "Each option also as --option=VALUE."};

// The three ways to ask for general help share one list, so none of them can drift from the
// others.
INSTANTIATE_TEST_SUITE_P(
    DefaultsCommand, CommandHelp,
    testing::Values(HelpRow{"dashH", {"-h"}, everyCommand}, HelpRow{"dashDashHelp", {"--help"}, everyCommand},
                    HelpRow{"help", {"help"}, everyCommand},
                    HelpRow{"captureDashDashHelp", {"capture", "--help"}, captureHelp},
                    HelpRow{"captureDashH", {"capture", "-h"}, captureHelp},
                    HelpRow{"defaultsHelp",
                            {"defaults", "--help"},
                            {"usage: kestrio defaults read [KEY]\n       kestrio defaults keys\n",
                             "  keys         the known keys, their types and what each is for\n"}},
                    HelpRow{"updateHelp", {"update", "-h"}, {"usage: kestrio update [--check]\n\nInstall"}}),
    rowName);

// A `KESTRIO_DEFAULTS` value that names no backend must fail loudly. If the program went on to use
// the file, someone who meant to keep a run away from the real settings would change them.
TEST_F(DefaultsCommand, AStoreNamedWrongRefusesTheWriteAndSaysWhy) {
    const auto run = program({"defaults", "write", "showOrb", "--bool", "false"}, "memory");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kestrio: the settings cannot be kept: KESTRIO_DEFAULTS=\"memory\" names no backend "
                       "(file, simulated, none)\n"
                       "kestrio: could not store \"showOrb\"\n");
    EXPECT_FALSE(std::filesystem::exists(temp / "config")) << "nothing falls back to the file";
}

// The stored text is JSON cut off in the middle. The write succeeds, and the unreadable text
// survives under the `.broken` name.
TEST_F(DefaultsCommand, AWriteKeepsAMangledFileBesideTheNewOne) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child opens the file.
    std::ofstream(file) << R"({"showOrb": fal)";
    EXPECT_EQ(program({"defaults", "write", "devControl", "--bool", "yes"}).status, 0);
    EXPECT_EQ(fileContents(file.string() + ".broken"), R"({"showOrb": fal)");
    // Compared as parsed values, so layout does not matter, but the equality is exact: nothing is
    // salvaged from the broken text. It also shows that `yes` counts as true.
    EXPECT_EQ(DefaultsValue::parse(fileContents(file)), DefaultsValue({{"devControl", true}}));
}

// Every writer adds one key to the same file. If two of them read the old contents and then each
// wrote back its own version, the later would erase the earlier one's key, and the checks at the
// end would miss it.
TEST_F(DefaultsCommand, ConcurrentWritersFromSeveralProcessesAllLand) {
    constexpr int processes = 8;
    DefaultsFile here(file);
    std::vector<pid_t> pids;
    // All children are started before any is waited for, which is what lets them overlap. Each has
    // its own `n`, so their outputs stay apart.
    for (int n = 0; n < processes; ++n)
        pids.push_back(
            start({"defaults", "write", "key" + std::to_string(n), "value" + std::to_string(n)}, n));
    // This process writes its own keys meanwhile, through the same lock.
    for (int n = 0; n < 10; ++n)
        EXPECT_TRUE(here.set("here" + std::to_string(n), n));
    for (int n = 0; n < processes; ++n)
        EXPECT_EQ(finish(pids[std::size_t(n)], n).status, 0);

    // Read only after every child has been waited for; earlier, a missing key could just mean a
    // slow writer.
    const auto stored = here.all();
    // The fallbacks, an empty string here and -1 below, equal none of the expected values, so a
    // lost key cannot pass for a stored one.
    for (int n = 0; n < processes; ++n)
        EXPECT_EQ(stored.value("key" + std::to_string(n), ""), "value" + std::to_string(n)) << stored.dump();
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(stored.value("here" + std::to_string(n), -1), n) << stored.dump();
}

struct UsageRow : test::NamedRow {
    std::vector<std::string> args;
};

class DefaultsUsage : public DefaultsCommand, public testing::WithParamInterface<UsageRow> {};

// Status 2 sets a malformed command apart from one that was understood and failed, which gives 1.
// Arguments are checked before anything is stored, so the settings file is not even created.
TEST_P(DefaultsUsage, ExitsWithTwoAndAUsageLineAndWritesNothing) {
    const auto run = program(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage: kestrio"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The last row marks a limit of the help option: `--help` right after `capture` prints help, but
// behind other options it is an error. In `writeNotUtf8`, the byte 0xff occurs in no valid UTF-8
// text.
INSTANTIATE_TEST_SUITE_P(
    DefaultsCommand, DefaultsUsage,
    testing::Values(UsageRow{"unknownCommand", {"frobnicate"}}, UsageRow{"noAction", {"defaults"}},
                    UsageRow{"unknownAction", {"defaults", "copy", "a"}},
                    UsageRow{"readTwoKeys", {"defaults", "read", "a", "b"}},
                    UsageRow{"writeNoValue", {"defaults", "write", "apiBase"}},
                    UsageRow{"writeEmptyKey", {"defaults", "write", "", "x"}},
                    UsageRow{"writeTwoStrings", {"defaults", "write", "apiBase", "a", "b"}},
                    UsageRow{"writeTypeOnly", {"defaults", "write", "apiBase", "--string"}},
                    UsageRow{"writeBadBool", {"defaults", "write", "devControl", "--bool", "maybe"}},
                    UsageRow{"writeTwoBools", {"defaults", "write", "devControl", "--bool", "true", "false"}},
                    UsageRow{"writeUnknownType", {"defaults", "write", "devControl", "--int", "1"}},
                    UsageRow{"writeNotUtf8", {"defaults", "write", "evalModel", "bad\xff"}},
                    UsageRow{"deleteNoKey", {"defaults", "delete"}},
                    UsageRow{"keysWithAKey", {"defaults", "keys", "apiBase"}},
                    UsageRow{"captureHelpAmongOptions", {"capture", "--pid", "1", "--help"}}),
    rowName);

} // namespace
} // namespace kestrio::test

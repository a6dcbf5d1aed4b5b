// The backend that KESTRIO_ACCESSIBILITY forces: a scripted tree read from a fixture file, or a
// backend that is unavailable for "none", unknown values and fixtures that cannot be read, saying
// which value it refused.

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"
#include "Kestrio/Screen/AccessibilityReader.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace kestrio {
namespace {

using Kind = UnavailableReason::Kind;

// A folder of its own under the test's temporary directory, removed at the end.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "kestrio-factory-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and the pattern holds the real name afterwards. If it fails, the constructor
        // throws and the destructor does not run, so nothing gets removed.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }

    std::string write(const std::string& name, const std::string& content) const {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the bytes as given.
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }

    std::filesystem::path path;
};

// The window is defined once, under the id "doc", and AXWindows points back to it by ref. The pid
// has to match the one the test reads with.
const std::string fixture = R"({"pid": 31, "application": {
    "AXRole": "AXApplication",
    "AXFocusedWindow": {"id": "doc", "AXRole": "AXWindow", "AXTitle": "Notes",
                        "AXFrame": {"rect": [0, 0, 400, 300]},
                        "AXChildren": [{"AXRole": "AXButton", "AXTitle": "Save",
                                        "AXFrame": {"rect": [10, 10, 60, 20]}}]},
    "AXWindows": [{"ref": "doc"}]}})";

TEST(AccessibilityFactory, ReadsASimulatedTreeFromItsFixture) {
    Folder folder;
    const auto accessibility = makeAccessibility("simulated:" + folder.write("tree.json", fixture));
    // The cast gives null for any other backend, so this checks which one the setting chose.
    ASSERT_NE(dynamic_cast<AccessibilitySimulated*>(accessibility.get()), nullptr);

    const SeenApp seen = AccessibilityReader::read(*accessibility, 31);
    EXPECT_EQ(seen.windowTitle, "Notes");
    // The window gives its title to the result but is not counted as an element; only its button
    // is.
    ASSERT_EQ(seen.elements.size(), 1u);
    EXPECT_EQ(seen.elements[0].name, "Save");
}

// One refused setting together with the reason expected for it. content is written to a file only
// when the setting contains "{file}".
struct UnavailableRow : test::NamedRow {
    std::string setting; // "{file}" stands for the path of a file holding `content`
    std::string content;
    Kind kind;
    std::string why; // what the reason says after the refused value
};

class Unavailable : public testing::TestWithParam<UnavailableRow> {};

TEST_P(Unavailable, GivesABackendThatAnswersApiDisabled) {
    Folder folder;
    std::string setting = GetParam().setting;
    // The 6 is the length of "{file}". Settings without it go to the factory unchanged, so those
    // rows can name a missing file or a folder.
    if (const auto at = setting.find("{file}"); at != std::string::npos)
        setting.replace(at, 6, folder.write("tree.json", GetParam().content));

    const auto accessibility = makeAccessibility(setting);
    ASSERT_NE(dynamic_cast<AccessibilityUnavailable*>(accessibility.get()), nullptr);
    const UnavailableReason* reason = unavailableReason(*accessibility);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->kind, GetParam().kind);
    // setting already holds the real path here, so the message has to quote what was passed in,
    // not the row's pattern. For "atspi2" it reads KESTRIO_ACCESSIBILITY="atspi2" followed by the
    // row's text; turning the backend off has a fixed message without quotes.
    EXPECT_EQ(reason->detail, GetParam().kind == Kind::turnedOff
                                  ? "KESTRIO_ACCESSIBILITY=none"
                                  : "KESTRIO_ACCESSIBILITY=\"" + setting + "\"" + GetParam().why);
    // An unavailable backend is still an object that can be called: it answers with an error, and
    // the reader turns that into an empty result instead of failing.
    EXPECT_EQ(accessibility->copyAttribute(accessibility->applicationElement(31), "AXWindows"),
              AccessibilityAnswer(AccessibilityError::apiDisabled));
    EXPECT_EQ(AccessibilityReader::read(*accessibility, 31), SeenApp{});
}

// These endings are joined directly to the closing quote of the setting, so each brings its own
// leading space or colon.
const std::string unknown = " names no backend (atspi, simulated:<fixture.json>, none)";
const std::string noTree = ": the fixture is no accessibility tree";
// Used when a pid is present but unusable, such as the text "31" or 4294967296, one more than 32
// bits can hold. A fixture with no pid at all is reported as no tree.
const std::string noPid = ": the fixture's pid is no process number";

// Names are matched exactly, so other capitals or a leading space make a setting unknown. A folder
// is reported as holding no tree, unlike a missing path, which cannot be opened. The last row is
// valid JSON, but its ref leads to an id that is defined nowhere.
INSTANTIATE_TEST_SUITE_P(
    AccessibilityFactory, Unavailable,
    testing::Values(
        UnavailableRow{"None", "none", "", Kind::turnedOff, ""},
        UnavailableRow{"UnknownBackend", "atspi2", "", Kind::badSetting, unknown},
        UnavailableRow{"CaseMatters", "NONE", "", Kind::badSetting, unknown},
        UnavailableRow{"SpacesMatter", " atspi", "", Kind::badSetting, unknown},
        UnavailableRow{"SimulatedWithoutPath", "simulated:", "", Kind::badSetting, ": no fixture named"},
        UnavailableRow{"MissingFixture", "simulated:/nonexistent/kestrio/tree.json", "", Kind::badSetting,
                       ": the fixture cannot be opened"},
        UnavailableRow{"FolderAsFixture", "simulated:.", "", Kind::badSetting, noTree},
        UnavailableRow{"NotJson", "simulated:{file}", "{\"pid\": 31,", Kind::badSetting, noTree},
        UnavailableRow{"NoPid", "simulated:{file}", R"({"application": {}})", Kind::badSetting, noTree},
        UnavailableRow{"PidOutOfRange", "simulated:{file}", R"({"pid": 4294967296, "application": {}})",
                       Kind::badSetting, noPid},
        UnavailableRow{"PidNotANumber", "simulated:{file}", R"({"pid": "31", "application": {}})",
                       Kind::badSetting, noPid},
        UnavailableRow{"NoApplication", "simulated:{file}", R"({"pid": 31})", Kind::badSetting, noTree},
        UnavailableRow{"RefToUnknownId", "simulated:{file}",
                       R"({"pid": 31, "application": {"AXFocusedWindow": {"ref": "gone"}}})",
                       Kind::badSetting, noTree}),
    test::rowName);

} // namespace
} // namespace kestrio

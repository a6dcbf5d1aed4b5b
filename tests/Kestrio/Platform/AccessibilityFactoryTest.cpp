// The backend that KESTRIO_ACCESSIBILITY forces: a scripted tree read from a fixture file, or a
// backend that is unavailable for "none", unknown values and fixtures that cannot be read.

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

using Reason = AccessibilityUnavailable::Reason;

// A folder of its own under the test's temporary directory, removed at the end.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "kestrio-factory-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(path); }

    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }

    std::filesystem::path path;
};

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
    ASSERT_NE(dynamic_cast<AccessibilitySimulated*>(accessibility.get()), nullptr);

    const SeenApp seen = AccessibilityReader::read(*accessibility, 31);
    EXPECT_EQ(seen.windowTitle, "Notes");
    ASSERT_EQ(seen.elements.size(), 1u);
    EXPECT_EQ(seen.elements[0].name, "Save");
}

struct UnavailableRow {
    std::string name;
    std::string setting; // "{file}" stands for the path of a file holding `content`
    std::string content;
    Reason reason;
};

class Unavailable : public testing::TestWithParam<UnavailableRow> {};

TEST_P(Unavailable, GivesABackendThatAnswersApiDisabled) {
    Folder folder;
    std::string setting = GetParam().setting;
    if (const auto at = setting.find("{file}"); at != std::string::npos)
        setting.replace(at, 6, folder.write("tree.json", GetParam().content));

    const auto accessibility = makeAccessibility(setting);
    const auto* unavailable = dynamic_cast<AccessibilityUnavailable*>(accessibility.get());
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->reason(), GetParam().reason);
    EXPECT_EQ(accessibility->copyAttribute(accessibility->applicationElement(31), "AXWindows"),
              AccessibilityAnswer(AccessibilityError::apiDisabled));
    EXPECT_EQ(AccessibilityReader::read(*accessibility, 31), SeenApp{});
}

INSTANTIATE_TEST_SUITE_P(
    AccessibilityFactory, Unavailable,
    testing::Values(UnavailableRow{"None", "none", "", Reason::turnedOff},
                    UnavailableRow{"UnknownBackend", "atspi2", "", Reason::badSetting},
                    UnavailableRow{"CaseMatters", "NONE", "", Reason::badSetting},
                    UnavailableRow{"SimulatedWithoutPath", "simulated:", "", Reason::badSetting},
                    UnavailableRow{"MissingFixture", "simulated:/nonexistent/kestrio/tree.json", "",
                                   Reason::badSetting},
                    UnavailableRow{"FolderAsFixture", "simulated:.", "", Reason::badSetting},
                    UnavailableRow{"NotJson", "simulated:{file}", "{\"pid\": 31,", Reason::badSetting},
                    UnavailableRow{"NoPid", "simulated:{file}", R"({"application": {}})", Reason::badSetting},
                    UnavailableRow{"PidOutOfRange", "simulated:{file}",
                                   R"({"pid": 4294967296, "application": {}})", Reason::badSetting},
                    UnavailableRow{"PidNotANumber", "simulated:{file}", R"({"pid": "31", "application": {}})",
                                   Reason::badSetting},
                    UnavailableRow{"NoApplication", "simulated:{file}", R"({"pid": 31})", Reason::badSetting},
                    UnavailableRow{"RefToUnknownId", "simulated:{file}",
                                   R"({"pid": 31, "application": {"AXFocusedWindow": {"ref": "gone"}}})",
                                   Reason::badSetting}),
    test::rowName);

} // namespace
} // namespace kestrio

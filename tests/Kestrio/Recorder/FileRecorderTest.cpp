// Guide records written into a throwaway XDG data folder: the folder and file names, the JSON
// records and their keys, the marked screenshot, rewritten outcomes, and silence on every failure.

#include "Kestrio/Recorder/FileRecorder.h"

#include "Kestrio/Image/Jpeg.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace kestrio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::rowName;
using Ordered = nlohmann::ordered_json;

// Drives a FileRecorder through began, step, outcome and ended, then reads back what is on disk.
// Each fixture test gets its own temporary folder with XDG_DATA_HOME and HOME pointing into it,
// and the recorders run on a fixed clock, so the guide's folder name is known beforehand from the
// start time and this id. Small helpers turn the files into text, bytes, JSON and pixels. The
// parameterised suites further down build on the same fixture for rounding, endings, folder names,
// permissions and blocked folders.
const std::string guideId = "1a2b3c4d-5e6f-4a1b-8c9d-0e1f2a3b4c5d";
// 2025-03-14 09:30:12.25 UTC
const system_clock::time_point startTime = sys_days{year{2025} / March / 14} + 9h + 30min + 12s + 250ms;

// A clock that stands still makes names and times exact: 09:30:12.25 gives T093012 in the folder
// name, without the fraction, and 1741944612.25 in guide.json.
FileRecorder::Clock fixedClock() {
    return [] { return startTime; };
}

using test::ScopedEnv;

// A file that cannot be opened gives an empty string and no error. readJson then throws while
// parsing it, so a missing record still fails the test that wanted it.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Bytes readBytes(const fs::path& path) {
    const std::string text = readText(path);
    return Bytes(text.begin(), text.end());
}

nlohmann::json readJson(const fs::path& path) {
    return nlohmann::json::parse(readText(path));
}

std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

// Walks objects and arrays recursively and demands rising keys in each object. It takes
// ordered_json because that type keeps the order of the file; plain json sorts its keys itself and
// would pass whatever was written.
bool sortedAtEveryDepth(const Ordered& value) {
    if (value.is_object()) {
        std::string previous;
        // The flag is needed because an empty first key would not be greater than the empty
        // starting value of previous.
        bool first = true;
        for (const auto& item : value.items()) {
            if (!first && !(previous < item.key()))
                return false;
            previous = item.key();
            first = false;
            if (!sortedAtEveryDepth(item.value()))
                return false;
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (!sortedAtEveryDepth(item))
                return false;
    }
    return true;
}

// Paths are relative to the folder, and directories are left out, so an empty folder does not show
// up. The iterator reports through an error code, which makes a folder that does not exist give an
// empty set.
std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (!it->is_directory())
            files.insert(fs::relative(it->path(), folder).string());
    return files;
}

// Encodes a value and parses it back, so that comparisons are by content and ignore key order and
// spacing.
nlohmann::json wire(const auto& value) {
    return nlohmann::json::parse(encodeText(value));
}

// Three bytes a pixel, all 128, give a flat background on which a coloured outline stands out. The
// cast comes first so that the product is computed in size_t and not in int.
RgbImage grey(int width, int height) {
    return RgbImage{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 128)};
}

// Encoded once and shared by the tests. Its 1568 by 980 pixels match the image size in the
// geometry that capture() fills in, and the dereference needs the encoding to succeed.
const Bytes& screenshot() {
    static const Bytes jpeg = *Jpeg::encode(grey(1568, 980), 72);
    return jpeg;
}

// The slash in the window title and the ellipsis in a label are there on purpose: the first test
// checks that neither is escaped in the file. The two elements account for the elementCount of 2
// in the records.
Capture capture(Bytes jpeg = screenshot()) {
    Capture c;
    c.app = DesktopApp{"TextEdit", "com.example.TextEdit", "1.19"};
    c.windowTitle = "Notes/Draft.txt";
    c.jpeg = std::move(jpeg);
    c.elements = {
        DesktopElement{
            "e1", "button", "Export…", ElementState{.disabled = false}, "Toolbar", {10, 20, 100, 40}},
        DesktopElement{"e2", "menuitem", "File", {}, {}, {200, 0, 40, 22}},
    };
    c.geometry = CaptureGeometry{{0, 0, 1440, 900}, 1568, 980};
    return c;
}

// Names its target by element id and has no box of its own, which is recorded as mode "element".
// It also carries a look-ahead, so that a test can check that this part is kept out of the record.
DesktopStep pointByRef() {
    return DesktopStep::point(
        PointStep{"Click Export…", {"click", "the toolbar", {}}, "e1", {}, LookAhead{"PDF", "Choose PDF"}});
}

// The counterpart of pointByRef: a box and no element id, which is recorded as mode "coordinates".
DesktopStep pointByAt() {
    return DesktopStep::point(PointStep{"Click here", {"click"}, {}, Box{300, 400, 20, 10}, {}});
}

// The same box as element e1 in capture(). The outline tests find it in the image at these very
// numbers, without scaling.
const Box target{10, 20, 100, 40};

class FileRecorderTest : public testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // is copied to scratch only afterwards. If it fails, the fatal assert keeps gtest from running
    // the test body without the redirected variables.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrio-recorder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        data.set((scratch / "data").c_str());
        home.set((scratch / "home").c_str());
    }
    // Errors are swallowed so that a failed clean-up does not fail a test that passed.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    fs::path records() const { return scratch / "data" / "Kestrio" / "records"; }
    // Start time in UTC as year, month, day, T, hour, minute and second, then a dash and the first
    // 8 characters of guideId.
    fs::path guideFolder() const { return records() / "20250314T093012-1a2b3c4d"; }

    fs::path scratch;
    // Both variables start without a value; SetUp fills them in once the scratch folder exists.
    ScopedEnv data{"XDG_DATA_HOME", nullptr};
    ScopedEnv home{"HOME", nullptr};
};

// Plays a guide of two pointing steps and one question. The full list of files is compared, so a
// leftover temporary file fails the test too. Step 3 gets no box and therefore has no aimed image.
TEST_F(FileRecorderTest, ScriptedGuideLeavesItsRecords) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "How do I export this as a PDF?");
    recorder.step(1, capture(), pointByRef(), target, 1.2345);
    recorder.outcome(1, DesktopOutcome::done());
    recorder.step(2, capture(), pointByAt(), Box{300, 400, 20, 10}, 0.5);
    recorder.outcome(2, DesktopOutcome::wrongTarget());
    recorder.step(3, capture(), DesktopStep::ask("Which format?", std::vector<std::string>{"PDF", "PNG"}), {},
                  2);
    recorder.outcome(3, DesktopOutcome::answered("PDF"));
    recorder.ended(Ending::done("Exported."));

    const fs::path folder = guideFolder();
    EXPECT_EQ(filesUnder(scratch), (std::set<std::string>{"data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "guide.json",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-01.jpg",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-01-aimed.jpg",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-01.json",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-02.jpg",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-02-aimed.jpg",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-02.json",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-03.jpg",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "step-03.json",
                                                          "data/Kestrio/records/20250314T093012-1a2b3c4d/"
                                                          "ending.json"}));

    const auto guide = readJson(folder / "guide.json");
    // startedAt is in seconds since 1970 and keeps its fraction: midnight of that day is
    // 1741910400, and 9 h 30 min 12.25 s add 34212.25.
    EXPECT_EQ(guide, (nlohmann::json{{"guideId", guideId},
                                     {"goal", "How do I export this as a PDF?"},
                                     {"startedAt", 1741944612.25}}));

    const auto first = readJson(folder / "step-01.json");
    // The complete key set is compared, so an added or missing key fails here even if no line
    // below looks at it.
    EXPECT_EQ(keysOf(first),
              (std::set<std::string>{"app", "bundleId", "window", "width", "height", "elementCount",
                                     "seconds", "step", "elements", "box", "mode", "outcome"}));
    EXPECT_EQ(first["app"], "TextEdit");
    EXPECT_EQ(first["bundleId"], "com.example.TextEdit");
    EXPECT_EQ(first["window"], "Notes/Draft.txt");
    EXPECT_EQ(first["width"], 1568);
    EXPECT_EQ(first["height"], 980);
    EXPECT_EQ(first["elementCount"], 2);
    // 1.2345 was passed in; the record holds hundredths.
    EXPECT_EQ(first["seconds"], 1.23);
    EXPECT_EQ(first["step"], wire(pointByRef()));
    EXPECT_FALSE(first["step"].contains("next")); // the look-ahead never goes on record
    EXPECT_EQ(first["elements"], nlohmann::json::parse(jsonText(Ordered::array(
                                     {toJson(capture().elements[0]), toJson(capture().elements[1])}))));
    EXPECT_EQ(first["box"], (nlohmann::json{{"x", 10.0}, {"y", 20.0}, {"width", 100.0}, {"height", 40.0}}));
    EXPECT_EQ(first["mode"], "element");
    EXPECT_EQ(first["outcome"], (nlohmann::json{{"type", "done"}}));

    const auto second = readJson(folder / "step-02.json");
    EXPECT_EQ(second["mode"], "coordinates");
    EXPECT_EQ(second["step"], wire(pointByAt()));
    EXPECT_EQ(second["outcome"], (nlohmann::json{{"type", "wrong_target"}}));

    const auto third = readJson(folder / "step-03.json");
    // Without a target the keys are absent, not null. Null is what a value gets when it is there
    // but cannot be encoded, as UnencodableValuesAreNull shows.
    EXPECT_FALSE(third.contains("box"));
    EXPECT_FALSE(third.contains("mode"));
    EXPECT_EQ(third["step"]["choices"], (nlohmann::json::array({"PDF", "PNG"})));
    EXPECT_EQ(third["outcome"], (nlohmann::json{{"type", "answered"}, {"answer", "PDF"}}));

    EXPECT_EQ(readBytes(folder / "step-01.jpg"), screenshot());
    EXPECT_EQ(readJson(folder / "ending.json"), (nlohmann::json{{"ending", "done(\"Exported.\")"}}));

    for (const char* name : {"guide.json", "step-01.json", "step-02.json", "step-03.json", "ending.json"}) {
        const std::string text = readText(folder / name);
        EXPECT_TRUE(sortedAtEveryDepth(Ordered::parse(text))) << name;
        // ending.json has a single key, so with one item a line it has three lines, and it gets
        // past 2 only if the last one ends in a line break too.
        EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2) << name << " is not pretty-printed";
    }
    const std::string firstText = readText(folder / "step-01.json");
    EXPECT_NE(firstText.find("\"Notes/Draft.txt\""), std::string::npos) << "a slash was escaped";
    EXPECT_NE(firstText.find("Export…"), std::string::npos) << "not written as UTF-8";
}

// The box and the aimed image depend on whether step was given a target, but mode belongs to
// pointing steps. An answer with a target therefore gets the first two and no mode.
TEST_F(FileRecorderTest, AnswerStepWithTargetHasBoxButNoMode) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "What is this?");
    recorder.step(1, capture(), DesktopStep::answer("That is the export button.", "e1"), target, 1);
    recorder.step(2, capture(), DesktopStep::answer("No target."), {}, 1);

    const auto withTarget = readJson(guideFolder() / "step-01.json");
    EXPECT_EQ(withTarget["box"], wire(target));
    EXPECT_FALSE(withTarget.contains("mode"));
    EXPECT_TRUE(fs::exists(guideFolder() / "step-01-aimed.jpg"));

    const auto without = readJson(guideFolder() / "step-02.json");
    EXPECT_FALSE(without.contains("box"));
    EXPECT_FALSE(fs::exists(guideFolder() / "step-02-aimed.jpg"));
}

// Two digits are a minimum width and not a limit: 7 becomes step-07, while 100 stays step-100. The
// numbers need not start at 1 or be consecutive.
TEST_F(FileRecorderTest, StepNumbersHaveAtLeastTwoDigits) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    for (const int number : {7, 12, 100})
        recorder.step(number, capture(), DesktopStep::done("Done."), {}, 0);
    EXPECT_EQ(filesUnder(guideFolder()),
              (std::set<std::string>{"guide.json", "step-07.jpg", "step-07.json", "step-12.jpg",
                                     "step-12.json", "step-100.jpg", "step-100.json"}));
}

// An outcome for step 5, which was not recorded, creates no file and leaves step 1 alone. A second
// outcome for step 1 replaces the first.
TEST_F(FileRecorderTest, OutcomeRewritesOnlyARecordedStep) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, capture(), pointByRef(), target, 0.5);
    const auto before = readJson(guideFolder() / "step-01.json");

    recorder.outcome(5, DesktopOutcome::done());
    EXPECT_FALSE(fs::exists(guideFolder() / "step-05.json"));
    EXPECT_EQ(readJson(guideFolder() / "step-01.json"), before);

    recorder.outcome(1, DesktopOutcome::done());
    recorder.outcome(1, DesktopOutcome::otherAction());
    auto after = readJson(guideFolder() / "step-01.json");
    EXPECT_EQ(after["outcome"], (nlohmann::json{{"type", "other_action"}}));
    // With the outcome taken out, the record must equal the one read before, which shows that the
    // rewrite kept the other keys and values.
    after.erase("outcome");
    EXPECT_EQ(after, before);
}

// The guide's folder comes from began, so the later calls have nowhere to write and must do
// nothing. The whole scratch folder is searched, to catch a file in the wrong place as well.
TEST_F(FileRecorderTest, WithoutBeganNothingIsWritten) {
    FileRecorder recorder(fixedClock());
    recorder.step(1, capture(), pointByRef(), target, 1);
    recorder.outcome(1, DesktopOutcome::done());
    recorder.ended(Ending::cancelled());
    EXPECT_TRUE(filesUnder(scratch).empty());
}

// JSON has no number for NaN or infinity, and a part that contains one becomes null as a whole: a
// single infinite width in the second element empties the entire elements list. The record and the
// plain screenshot are still written.
TEST_F(FileRecorderTest, UnencodableValuesAreNull) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Capture broken = capture();
    broken.elements[1].box.width = std::numeric_limits<double>::infinity();
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, broken, DesktopStep::point(PointStep{"Here", {"click"}, {}, Box{nan, 0, 1, 1}, {}}),
                  Box{nan, 20, 100, 40}, 1);

    const auto record = readJson(guideFolder() / "step-01.json");
    EXPECT_TRUE(record["step"].is_null());
    EXPECT_TRUE(record["elements"].is_null());
    EXPECT_TRUE(record["box"].is_null());
    // mode follows from the kind of target in the step, and elementCount from the capture, so both
    // survive although the step and the elements are null.
    EXPECT_EQ(record["mode"], "coordinates");
    EXPECT_EQ(record["elementCount"], 2);
    EXPECT_TRUE(fs::exists(guideFolder() / "step-01.jpg"));
    // A box with a NaN position cannot be outlined, so the aimed image is left out.
    EXPECT_FALSE(fs::exists(guideFolder() / "step-01-aimed.jpg"));
}

// The bytes are stored unchanged even if they are no JPEG. Drawing the outline needs a decoded
// image, so only the aimed file is missing; mode does not depend on the picture.
TEST_F(FileRecorderTest, UnreadableScreenshotIsKeptButNotMarked) {
    const Bytes garbage{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, capture(garbage), pointByRef(), target, 1);
    EXPECT_EQ(readBytes(guideFolder() / "step-01.jpg"), garbage);
    EXPECT_FALSE(fs::exists(guideFolder() / "step-01-aimed.jpg"));
    EXPECT_EQ(readJson(guideFolder() / "step-01.json")["mode"], "element");
}

// Calls from several threads run one at a time: every record comes out whole, with its outcome.
TEST_F(FileRecorderTest, CallsFromSeveralThreadsDoNotInterleave) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    const Capture shared = capture();
    {
        // Leaving the inner scope destroys the jthreads, which joins them, so the writing is over
        // before the files are read.
        std::vector<std::jthread> threads;
        // The lambda copies t, since the loop goes on changing it while the threads run; the rest
        // is shared by reference.
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i) {
                    // Thread t uses the numbers t * 10 + 1 to t * 10 + 5, so 1 to 5, 11 to 15, 21
                    // to 25 and 31 to 35 do not overlap. The number is also the answer, which ties
                    // each outcome to its step.
                    const int number = t * 10 + i + 1;
                    recorder.step(number, shared, DesktopStep::done("Done."), {}, 1);
                    recorder.outcome(number, DesktopOutcome::answered(std::to_string(number)));
                }
            });
    }
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 5; ++i) {
            const int number = t * 10 + i + 1;
            char name[32];
            std::snprintf(name, sizeof name, "step-%02d.json", number);
            const auto record = readJson(guideFolder() / name);
            EXPECT_EQ(record["outcome"]["answer"], std::to_string(number)) << name;
        }
    // One guide.json plus a picture and a record for each of the 20 steps makes 41. These steps
    // have no target, so there are no aimed images to count.
    EXPECT_EQ(filesUnder(guideFolder()).size(), 1u + 4 * 5 * 2) << "temporary files left behind";
}

// ---- the marked screenshot ----

struct Rgb {
    int r, g, b;
};

// Rows follow one another with 3 bytes a pixel. At x 60, y 40 in an image 1568 wide, the offset is
// (40 * 1568 + 60) * 3 = 188340. There is no range check, so x and y must lie inside the image.
Rgb pixelAt(const RgbImage& image, int x, int y) {
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// JPEG coding shifts colours, so a range is accepted in place of one exact value. Blue must lie
// above green, which separates the outline's slightly bluish red from a pure or orange one.
testing::AssertionResult isRed(const RgbImage& image, int x, int y) {
    const Rgb p = pixelAt(image, x, y);
    if (p.r > 200 && p.g < 70 && p.b < 110 && p.b > p.g)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << x << "," << y << " is " << p.r << "/" << p.g << "/" << p.b;
}

// Accepts 116 to 140 in each channel, 12 either way of the 128 that grey() fills in, to allow for
// JPEG loss near the outline.
testing::AssertionResult isGrey(const RgbImage& image, int x, int y) {
    const Rgb p = pixelAt(image, x, y);
    if (std::abs(p.r - 128) <= 12 && std::abs(p.g - 128) <= 12 && std::abs(p.b - 128) <= 12)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << x << "," << y << " is " << p.r << "/" << p.g << "/" << p.b;
}

// The target spans x 10 to 110 and y 20 to 60. Moving each side out by 3 gives the lines that are
// checked below on all four sides.
TEST_F(FileRecorderTest, AimedImageOutlinesTheBoxThreePixelsOutside) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, capture(), pointByRef(), target, 1);
    const auto aimed = Jpeg::decode(readBytes(guideFolder() / "step-01-aimed.jpg"));
    ASSERT_TRUE(aimed);
    ASSERT_EQ(aimed->width, 1568);
    ASSERT_EQ(aimed->height, 980);

    // The outline runs along x = 7 and 113, y = 17 and 63; its 3-pixel line covers 5.5...8.5 and
    // so on, so the pixels 6, 7 (and 112, 113; 16, 17; 62, 63) are wholly red.
    for (const int y : {17, 30, 40, 50, 62}) {
        EXPECT_TRUE(isRed(*aimed, 6, y));
        EXPECT_TRUE(isRed(*aimed, 7, y));
        EXPECT_TRUE(isRed(*aimed, 112, y));
        EXPECT_TRUE(isRed(*aimed, 113, y));
    }
    for (const int x : {7, 30, 60, 90, 112}) {
        EXPECT_TRUE(isRed(*aimed, x, 16));
        EXPECT_TRUE(isRed(*aimed, x, 17));
        EXPECT_TRUE(isRed(*aimed, x, 62));
        EXPECT_TRUE(isRed(*aimed, x, 63));
    }
    EXPECT_TRUE(isGrey(*aimed, 60, 40)); // inside the box
    EXPECT_TRUE(isGrey(*aimed, 14, 24)); // inside, near its corner
    EXPECT_TRUE(isGrey(*aimed, 1, 40));  // left of the outline
    EXPECT_TRUE(isGrey(*aimed, 60, 70)); // below it
    EXPECT_TRUE(isGrey(*aimed, 800, 500));
}

// The box spans x 1500 to 1700 and y 950 to 1150, beyond the 1568 by 980 image. Its left line at
// 1497 and its top line at 947 are drawn; the other two would lie at 1703 and 1153, outside the
// picture, and must not stop the image from being made.
TEST_F(FileRecorderTest, BoxAtTheImageEdgeIsClipped) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, capture(), pointByRef(), Box{1500, 950, 200, 200}, 1);
    const auto aimed = Jpeg::decode(readBytes(guideFolder() / "step-01-aimed.jpg"));
    ASSERT_TRUE(aimed);
    EXPECT_TRUE(isRed(*aimed, 1497, 965));
    EXPECT_TRUE(isRed(*aimed, 1530, 947));
    EXPECT_TRUE(isGrey(*aimed, 1530, 965));
}

// ---- rounding of seconds ----

struct SecondsRow : test::NamedRow {
    double seconds;
    double recorded;
};

// Uses WithParamInterface because the fixture already derives from testing::Test; TestWithParam
// would bring in a second copy of that base. The other parameterised suites here do the same.
class RecordedSeconds : public FileRecorderTest, public testing::WithParamInterface<SecondsRow> {};

TEST_P(RecordedSeconds, AreRoundedToHundredths) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, capture(), DesktopStep::done("Done."), {}, GetParam().seconds);
    // Exact equality works here because the decimal text in the file parses to the same double as
    // the literal in the row.
    EXPECT_EQ(readJson(guideFolder() / "step-01.json")["seconds"].get<double>(), GetParam().recorded);
}

// Halves are judged on the double's exact value: 1.005 and 0.015 lie just below a half (a plain
// round(x * 100) gets 0.015 wrong), 0.005 just above it.
INSTANTIATE_TEST_SUITE_P(
    FileRecorder, RecordedSeconds,
    testing::Values(SecondsRow{"FourDecimals", 1.2345, 1.23}, SecondsRow{"ExactHalfGoesUp", 0.125, 0.13},
                    SecondsRow{"NegativeHalfGoesDown", -0.125, -0.13},
                    SecondsRow{"JustBelowHalf", 1.005, 1.0}, SecondsRow{"ProductLandsOnHalf", 0.015, 0.01},
                    SecondsRow{"JustAboveHalf", 0.005, 0.01}, SecondsRow{"CarriesOver", 59.999, 60.0},
                    SecondsRow{"Whole", 3, 3.0}, SecondsRow{"Zero", 0, 0.0}),
    rowName);

// ---- the ending ----

struct EndingRow : test::NamedRow {
    Ending ending;
    // The name of the case with its payload in brackets; text payloads are in quotes and nested
    // cases are written inside one another.
    std::string text;
};

class RecordedEnding : public FileRecorderTest, public testing::WithParamInterface<EndingRow> {};

TEST_P(RecordedEnding, IsItsCaseWithPayload) {
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.ended(GetParam().ending);
    EXPECT_EQ(readJson(guideFolder() / "ending.json"), (nlohmann::json{{"ending", GetParam().text}}));
}

// The ending is a string inside JSON, so its quotes are escaped twice, and readJson undoes only
// the outer layer. In QuotesEscaped, each quote and backslash of the payload must still have its
// own backslash after parsing. The app name passed to appNeedsRestart does not appear in the text.
INSTANTIATE_TEST_SUITE_P(
    FileRecorder, RecordedEnding,
    testing::Values(
        EndingRow{"Done", Ending::done("Exported."), "done(\"Exported.\")"},
        EndingRow{"Answered", Ending::answered("It is in File."), "answered(\"It is in File.\")"},
        EndingRow{"GaveUp", Ending::gaveUp("I can't."), "gaveUp(\"I can't.\")"},
        EndingRow{"QuotesEscaped", Ending::done("Say \"hi\" \\ bye"), "done(\"Say \\\"hi\\\" \\\\ bye\")"},
        EndingRow{"Refused", Ending::failed(GuideFailure::api(ApiFailure::refused(429, "rate_limited"))),
                  "failed(api(refused(429, \"rate_limited\")))"},
        EndingRow{"Network", Ending::failed(GuideFailure::api(ApiFailure::network())),
                  "failed(api(network))"},
        EndingRow{"BadAnswer", Ending::failed(GuideFailure::api(ApiFailure::badAnswer())),
                  "failed(api(badAnswer))"},
        EndingRow{"BlockedApp", Ending::failed(GuideFailure::blockedApp()), "failed(blockedApp)"},
        EndingRow{"StepLimit", Ending::failed(GuideFailure::stepLimit()), "failed(stepLimit)"},
        EndingRow{"WrongTwice", Ending::failed(GuideFailure::wrongTwice()), "failed(wrongTwice)"},
        EndingRow{"ScreenUnreadable", Ending::failed(GuideFailure::screenUnreadable()),
                  "failed(screenUnreadable)"},
        EndingRow{"AppNeedsRestart", Ending::failed(GuideFailure::appNeedsRestart("Qt Linguist")),
                  "failed(appNeedsRestart)"},
        EndingRow{"Cancelled", Ending::cancelled(), "cancelled"}),
    rowName);

// ---- the folder name ----

struct IdRow : test::NamedRow {
    std::string guideId;
    // The id is cut to 8 characters before it is filtered: "../../evil" becomes "../../ev", of
    // which only the e is a hex digit. Characters count, not bytes: three umlauts and 12345 make
    // 8, so Multibyte keeps all five digits.
    std::string folder;
};

class GuideFolder : public FileRecorderTest, public testing::WithParamInterface<IdRow> {};

// The whole scratch folder is listed, so a guide.json that climbed out of the records by way of
// "../" would be seen. Only the folder name is filtered; the id inside the file stays as it was
// given.
TEST_P(GuideFolder, StaysInsideTheRecords) {
    FileRecorder recorder(fixedClock());
    recorder.began(GetParam().guideId, "goal");
    EXPECT_EQ(filesUnder(scratch),
              (std::set<std::string>{"data/Kestrio/records/" + GetParam().folder + "/guide.json"}));
    EXPECT_EQ(readJson(records() / GetParam().folder / "guide.json")["guideId"], GetParam().guideId);
}

// The first 8 characters of the id, less any that a UUID text does not have.
INSTANTIATE_TEST_SUITE_P(
    FileRecorder, GuideFolder,
    testing::Values(IdRow{"Uuid", guideId, "20250314T093012-1a2b3c4d"},
                    IdRow{"UpperCase", "ABCDEF01-2345", "20250314T093012-ABCDEF01"},
                    IdRow{"Short", "1a2b", "20250314T093012-1a2b"}, IdRow{"Empty", "", "20250314T093012-"},
                    IdRow{"ParentFolders", "../../evil", "20250314T093012-e"},
                    IdRow{"Slashes", "ab/cd/../ef01", "20250314T093012-abcd"},
                    IdRow{"Multibyte", "\u00e4\u00f6\u00fc12345678", "20250314T093012-12345"}),
    rowName);

// ---- where the records go ----

TEST_F(FileRecorderTest, RootFollowsXdgDataHomeOnEachUse) {
    // root() is asked again after each change, so its answer must not be cached. An unset, an
    // empty and a relative value all lead to the folder under HOME.
    EXPECT_EQ(FileRecorder::root(), scratch / "data" / "Kestrio" / "records");
    data.set("/elsewhere/share");
    EXPECT_EQ(FileRecorder::root(), fs::path("/elsewhere/share/Kestrio/records"));
    const fs::path fallback = scratch / "home" / ".local" / "share" / "Kestrio" / "records";
    data.set(nullptr);
    EXPECT_EQ(FileRecorder::root(), fallback);
    data.set("");
    EXPECT_EQ(FileRecorder::root(), fallback);
    data.set("relative/share");
    EXPECT_EQ(FileRecorder::root(), fallback);
}

// ---- who may read them ----

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // lstat describes a symbolic link itself and not its target. The mask drops the file type but
    // keeps the setuid, setgid and sticky bits, so a stray one would show. A path that cannot be
    // examined gives 0, which matches neither 0700 nor 0600.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the process umask for a scope.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one in the same call. The mask belongs to the
    // whole process, so it also applies to files that other threads create meanwhile.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    // A copy would put the old mask back a second time, possibly in the middle of another scope.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous;
};

struct PrivacyRow : test::NamedRow {
    mode_t umask;
    mode_t earlierRoot; // the mode of a records root an earlier run left, 0 for none
};

class RecordPrivacy : public FileRecorderTest, public testing::WithParamInterface<PrivacyRow> {};

TEST_P(RecordPrivacy, FoldersAndFilesAreTheUsersOnly) {
    // Set before anything is created, so that the earlier root and the recorder's own files both
    // meet the row's umask.
    const ScopedUmask mask(GetParam().umask);
    if (GetParam().earlierRoot) {
        fs::create_directories(records());
        // create_directories takes no mode and its result is cut by the umask, whereas chmod sets
        // exactly the bits of the row.
        ASSERT_EQ(::chmod(records().c_str(), GetParam().earlierRoot), 0);
    }
    FileRecorder recorder(fixedClock());
    recorder.began(guideId, "goal");
    recorder.step(1, capture(), pointByRef(), target, 1);
    recorder.ended(Ending::done("Exported."));

    // In the rows with an earlier root this folder already exists with the mode the umask left,
    // 0755 for 022 and 0777 for 0. The recorder therefore has to tighten folders it finds, not
    // just create its own with 0700.
    EXPECT_EQ(modeOf(records().parent_path()), 0700u);
    EXPECT_EQ(modeOf(records()), 0700u);
    EXPECT_EQ(modeOf(guideFolder()), 0700u);
    const std::set<std::string> files = filesUnder(guideFolder());
    // guide.json, ending.json and three files for step 1: the record, the picture and the aimed
    // picture.
    ASSERT_EQ(files.size(), 5u);
    for (const std::string& file : files)
        EXPECT_EQ(modeOf(guideFolder() / file), 0600u) << file;
}

// With a umask of 0, files and folders created with default modes would be open to everyone, so
// those rows show that the modes do not rely on the user's umask.
INSTANTIATE_TEST_SUITE_P(FileRecorder, RecordPrivacy,
                         testing::Values(PrivacyRow{"CommonUmask", 022, 0}, PrivacyRow{"OpenUmask", 0, 0},
                                         PrivacyRow{"EarlierOpenRoot", 022, 0755},
                                         PrivacyRow{"EarlierSharedRoot", 0, 0777}),
                         rowName);

// ---- failures ----

struct BlockerRow : test::NamedRow {
    std::string blocker; // a file where a folder of the records root should be, under XDG_DATA_HOME
};

class UnwritableRoot : public FileRecorderTest, public testing::WithParamInterface<BlockerRow> {};

// A file in the way stops writes also for root, where permissions would not.
TEST_P(UnwritableRoot, LeavesNoFilesAndEveryCallReturns) {
    const fs::path blocker = scratch / "data" / GetParam().blocker;
    fs::create_directories(blocker.parent_path());
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // recorder starts.
    std::ofstream(blocker) << "in the way";

    FileRecorder recorder(fixedClock());
    // began already fails here, and each later kind of call is still made, because none of them
    // may throw or create a file once the folder is out of reach.
    recorder.began(guideId, "goal");
    recorder.step(1, capture(), pointByRef(), target, 1);
    recorder.outcome(1, DesktopOutcome::done());
    recorder.step(2, capture(), DesktopStep::ask("Which?"), {}, 1);
    recorder.ended(Ending::failed(GuideFailure::stepLimit()));

    // The blocker must be the only file left, with no partial or temporary file beside it, and its
    // text must not have been replaced.
    EXPECT_EQ(filesUnder(scratch), (std::set<std::string>{"data/" + GetParam().blocker}));
    EXPECT_EQ(readText(blocker), "in the way");
}

// The blocker moves one level deeper with each row, from the app's folder to the records root to
// the guide's own folder, so that creating the path fails at a different level each time.
INSTANTIATE_TEST_SUITE_P(FileRecorder, UnwritableRoot,
                         testing::Values(BlockerRow{"AppFolderIsAFile", "Kestrio"},
                                         BlockerRow{"RecordsFolderIsAFile", "Kestrio/records"},
                                         BlockerRow{"GuideFolderIsAFile",
                                                    "Kestrio/records/20250314T093012-1a2b3c4d"}),
                         rowName);

} // namespace
} // namespace kestrio

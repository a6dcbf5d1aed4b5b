// What the guide engine shares with its surroundings: the pixel-to-point mapping, the words shown
// for each failure, spoken audio, the default StepAPI answer, guide ids and the channel.

#include "KestrioCore/GuideContracts.h"

#include "KestrioCore/Crypto.h"
#include "support/Printers.h"
#include "support/RowName.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrio {
namespace {

using test::rowName;

// Takes any type with x, y, width and height, so the failure messages for ScreenRect and Box share
// one format.
template <class Rect>
std::string describe(const Rect& rect) {
    return "(" + std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " + std::to_string(rect.width) +
           ", " + std::to_string(rect.height) + ")";
}

// The inner call picks the template, an exact match for Box, and not this overload, which would
// need a conversion to optional. That is why it does not call itself.
std::string describe(const std::optional<Box>& box) {
    return box ? describe(*box) : "nothing";
}

// ---- geometry ----

const CaptureGeometry laptop{.area = {0, 0, 1440, 900}, .pixelWidth = 1568, .pixelHeight = 980};

// The laptop capture has 1568 / 1440 = 1.0889 pixels per point. The box is what {100, 100, 50, 20}
// rounds to, and going back gives 109 / 1.0889 = 100.1 and 54 / 1.0889 = 49.6. The rounding loss
// stays visible, so a box mapped to the screen must not be expected to equal the rectangle it came
// from.
TEST(CaptureGeometry, ScreenRectIsUnroundedAndNotTheOriginal) {
    const ScreenRect back = laptop.screenRect(Box{109, 109, 54, 22});
    EXPECT_NEAR(back.x, 100.1, 0.01);
    EXPECT_NEAR(back.y, 100.1, 0.01);
    EXPECT_NEAR(back.width, 49.6, 0.01);
    EXPECT_NEAR(back.height, 20.2, 0.01);
}

// At 2 pixels per point the box offset is halved before the origin is added: 1440 + 100 / 2 = 1490
// and -200 + 50 / 2 = -175. These values are exact in floating point, so the test can compare
// without a tolerance.
TEST(CaptureGeometry, ScreenRectAddsTheAreaOrigin) {
    const CaptureGeometry secondDisplay{
        .area = {1440, -200, 1000, 500}, .pixelWidth = 2000, .pixelHeight = 1000};
    const ScreenRect rect = secondDisplay.screenRect(Box{100, 50, 20, 10});
    EXPECT_TRUE(rect == (ScreenRect{1490, -175, 10, 5})) << describe(rect);
}

// One conversion from a screen rectangle in points to a box in capture pixels; an empty box means
// that nothing of the rectangle lies in the captured area.
struct BoxRow : test::NamedRow {
    CaptureGeometry geometry;
    ScreenRect rect;
    std::optional<Box> box;
};

class BoxOf : public testing::TestWithParam<BoxRow> {};

TEST_P(BoxOf, ClipsAndRoundsHalvesAwayFromZero) {
    const auto box = GetParam().geometry.box(GetParam().rect);
    EXPECT_TRUE(box == GetParam().box)
        << "got " << describe(box) << ", expected " << describe(GetParam().box);
}

// One pixel per point keeps the halves of the input as halves in the result, so this geometry
// shows the rounding rule.
const CaptureGeometry unit{.area = {0, 0, 100, 100}, .pixelWidth = 100, .pixelHeight = 100};
// Two pixels per point keep whole inputs whole, so the clipping rows are free of rounding.
const CaptureGeometry doubled{.area = {0, 0, 100, 100}, .pixelWidth = 200, .pixelHeight = 200};

// Clipping comes before scaling: {-10, 50, 20, 20} is cut to {0, 50, 10, 20} and doubles to {0,
// 100, 20, 40}. Position and size are rounded separately: in HalvesUp the width 2.5 becomes 3,
// although the rounded edges, 3 and 5, are only 2 apart. A shared edge or corner, or a rectangle
// without width, gives no box, not one of size zero.
INSTANTIATE_TEST_SUITE_P(Geometry, BoxOf,
                         testing::ValuesIn(std::vector<BoxRow>{
                             {"Laptop", laptop, {100, 100, 50, 20}, Box{109, 109, 54, 22}},
                             {"WholeArea", laptop, {0, 0, 1440, 900}, Box{0, 0, 1568, 980}},
                             // 2.5 and 1.5 tell halves away from zero apart from halves to even (2 and 2).
                             {"HalvesUp", unit, {2.5, 1.5, 2.5, 10}, Box{3, 2, 3, 10}},
                             // A mirrored image is the only way to negative pixels.
                             {"NegativeHalvesDown",
                              {.area = {0, 0, 10, 10}, .pixelWidth = -10, .pixelHeight = -10},
                              {2.5, 0.5, 1, 1},
                              Box{-3, -1, -1, -1}},
                             {"HalfOutsideLeft", doubled, {-10, 50, 20, 20}, Box{0, 100, 20, 40}},
                             {"HalfOutsideBottomRight", doubled, {90, 95, 20, 20}, Box{180, 190, 20, 10}},
                             {"Enclosing", doubled, {-50, -50, 300, 300}, Box{0, 0, 200, 200}},
                             {"OffsetArea",
                              {.area = {1440, -200, 1000, 500}, .pixelWidth = 2000, .pixelHeight = 1000},
                              {1490, -175, 10, 5},
                              Box{100, 50, 20, 10}},
                             {"OffsetAreaLeftOfIt",
                              {.area = {1440, -200, 1000, 500}, .pixelWidth = 2000, .pixelHeight = 1000},
                              {100, 100, 50, 20},
                              std::nullopt},
                             {"TouchingRightEdge", doubled, {100, 10, 10, 10}, std::nullopt},
                             {"TouchingTopEdge", doubled, {10, -10, 10, 10}, std::nullopt},
                             {"TouchingCorner", doubled, {-10, -10, 10, 10}, std::nullopt},
                             {"Outside", doubled, {200, 200, 10, 10}, std::nullopt},
                             {"OverlapsInXOnly", doubled, {10, 150, 10, 10}, std::nullopt},
                             {"Empty", doubled, {10, 10, 0, 10}, std::nullopt},
                         }),
                         rowName);

// ---- failure texts ----

const std::string cantReach =
    "Kestrio can't reach its server right now. Check your connection and try again.";
const std::string tooMany = "Too many guides for now. Try again in a little while.";
const std::string limitOf25 = "This guide reached its limit of 25 steps. Ask again to continue from here.";

// Pairs a failure with the exact text for it, so a change of wording has to be made here as well.
struct MessageRow : test::NamedRow {
    GuideFailure failure;
    std::string message;
};

class Message : public testing::TestWithParam<MessageRow> {};

TEST_P(Message, IsTheTextShown) {
    EXPECT_EQ(GetParam().failure.message(), GetParam().message);
}

// Shortens the table rows for a refusal by the service, which carries a status and a code.
GuideFailure refused(int status, std::string code) {
    return GuideFailure::api(ApiFailure::refused(status, code));
}

// For a refusal the code picks the text and the status plays no part: out_of_credits reads the
// same with 402 and 500, and daily_limit is recognised even with 200. Codes are compared whole and
// with case, so "Rate_Limited", a trailing space or a longer code falls back to the connection
// text. An app without a name becomes "This app" at the start of the sentence and "this app"
// inside it.
INSTANTIATE_TEST_SUITE_P(
    Failures, Message,
    testing::ValuesIn(std::vector<MessageRow>{
        {"Network", GuideFailure::api(ApiFailure::network()), cantReach},
        {"BadAnswer", GuideFailure::api(ApiFailure::badAnswer()), cantReach},
        {"InvalidSiteKey", refused(401, "invalid_site_key"),
         "This app key doesn't work any more. Create a new one in the console and paste it in Settings."},
        {"OutOfCredits", refused(402, "out_of_credits"),
         "You're out of credits. Add credits in the console to keep going."},
        {"RefusedStepLimit", refused(403, "step_limit"), limitOf25},
        {"RateLimited429", refused(429, "rate_limited"), tooMany},
        {"DailyLimit200", refused(200, "daily_limit"), tooMany},
        {"OutOfCreditsWithAnyStatus", refused(500, "out_of_credits"),
         "You're out of credits. Add credits in the console to keep going."},
        {"CodeInOtherCase", refused(429, "Rate_Limited"), cantReach},
        {"CodeWithSpace", refused(429, "rate_limited "), cantReach},
        {"CodeContainingAKnownOne", refused(402, "out_of_credits_soon"), cantReach},
        {"UnknownCode", refused(500, "unknown"), cantReach},
        {"EmptyCode", refused(500, ""), cantReach},
        {"BlockedApp", GuideFailure::blockedApp(),
         "Kestrio doesn't look at this app, to keep what's in it private. You can change that in Settings."},
        {"StepLimit", GuideFailure::stepLimit(), limitOf25},
        {"WrongTwice", GuideFailure::wrongTwice(),
         "Sorry, I can't find the right spot here. Try asking in a different way."},
        {"ScreenUnreadable", GuideFailure::screenUnreadable(),
         "Kestrio can't see the screen. It needs an X11 session: choose one (often named \"on Xorg\") when "
         "you log in, then try again."},
        {"AppNeedsRestart", GuideFailure::appNeedsRestart("Qt Linguist"),
         "Qt Linguist was already open when accessibility was turned on, so Kestrio can't read it yet. Quit "
         "Qt "
         "Linguist and open it again, then try again."},
        {"AppNeedsRestartWithoutAName", GuideFailure::appNeedsRestart(""),
         "This app was already open when accessibility was turned on, so Kestrio can't read it yet. Quit "
         "this "
         "app and open it again, then try again."},
    }),
    rowName);

// ---- spoken audio ----

std::shared_ptr<ByteStream> someStream() {
    return std::make_shared<ByteStream>();
}

// The two operands and whether they should compare equal.
struct AudioRow : test::NamedRow {
    SpokenAudio a;
    SpokenAudio b;
    bool equal;
};

class AudioEquality : public testing::TestWithParam<AudioRow> {};

// Equality is tested in both orders, and != must be its exact opposite, so a comparison that looks
// at only one operand's kind shows up.
TEST_P(AudioEquality, BothWays) {
    const AudioRow& row = GetParam();
    EXPECT_EQ(row.a == row.b, row.equal);
    EXPECT_EQ(row.b == row.a, row.equal);
    EXPECT_EQ(row.a != row.b, !row.equal);
}

// Used for both operands of the SameStream row, to show that even a common stream does not make
// two values equal.
const auto sharedStream = someStream();

// Files compare by their bytes, and the kind counts too: a file with no bytes is not the same as
// silence. Streams are unequal in every row, so code that looks for a change of audio will see one
// whenever a stream is involved.
INSTANTIATE_TEST_SUITE_P(
    Audio, AudioEquality,
    testing::ValuesIn(std::vector<AudioRow>{
        {"FilesWithSameBytes", SpokenAudio::file({1, 2, 3}), SpokenAudio::file({1, 2, 3}), true},
        {"FilesWithOtherBytes", SpokenAudio::file({1, 2, 3}), SpokenAudio::file({1, 2, 4}), false},
        {"EmptyFileAndSilent", SpokenAudio::file({}), SpokenAudio::silent(), false},
        {"SilentAndSilent", SpokenAudio::silent(), SpokenAudio::silent(), true},
        {"SameStream", SpokenAudio::samples(sharedStream), SpokenAudio::samples(sharedStream), false},
        {"OtherStreams", SpokenAudio::samples(someStream()), SpokenAudio::samples(someStream()), false},
        {"StreamAndSilent", SpokenAudio::samples(someStream()), SpokenAudio::silent(), false},
        {"StreamAndFile", SpokenAudio::samples(someStream()), SpokenAudio::file({}), false},
    }),
    rowName);

// Here both operands are the same object, so a shortcut in == that compares addresses first would
// break this rule.
TEST(SpokenAudio, StreamIsNotEvenEqualToItself) {
    const SpokenAudio samples = SpokenAudio::samples(someStream());
    EXPECT_FALSE(samples == samples);
}

// ---- the default answer ----

// A service without speech: it offers only next().
class NextOnly : public StepAPI {
public:
    // The call is noted before a failure is thrown, so tests can inspect the arguments in either
    // case.
    DesktopStep next(const DesktopStepRequest& request, std::stop_token stop) override {
        requests.push_back(request);
        stops.push_back(stop);
        if (failure)
            throw *failure;
        return DesktopStep::done("Saved.");
    }
    // When set, each call to next() throws a copy of it; when empty, next() answers with a
    // finished step.
    std::optional<ApiFailure> failure;
    std::vector<DesktopStepRequest> requests;
    std::vector<std::stop_token> stops;
};

// Builds equal values on every call, so a test can send one and compare what arrived with another.
DesktopStepRequest request() {
    return DesktopStepRequest{.appKey = "k",
                              .guideId = "g",
                              .goal = "Export a PDF",
                              .app = {.name = "Files", .bundleId = "org.gnome.Nautilus"},
                              .window = {.title = "Home", .width = 10, .height = 10},
                              .screenshot = ""};
}

// The inherited answer() has to call next() exactly once, hand over the request and wrap the step.
// Both speech getters stay empty, which tells the caller that the service offers no voice.
TEST(DefaultAnswer, IsTheStepOfNextWithoutSpeech) {
    NextOnly service;
    std::stop_source stop;
    const StepAnswer answer = service.answer(request(), stop.get_token());
    EXPECT_EQ(answer.step, DesktopStep::done("Saved."));
    EXPECT_FALSE(answer.speech);
    EXPECT_FALSE(answer.nextSpeech);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_TRUE(service.requests[0] == request());
    // Stop tokens are equal when they share a stop state, so this proves that the token was passed
    // on and not replaced by a fresh one.
    EXPECT_TRUE(service.stops[0] == stop.get_token()) << "next() gets the caller's stop token";
}

// The failure must arrive with its status and code intact, because the text shown to the person is
// chosen from the code.
TEST(DefaultAnswer, PassesAFailureOfNextUnchanged) {
    NextOnly service;
    service.failure = ApiFailure::refused(402, "out_of_credits");
    try {
        (void)service.answer(request(), {});
        // Without this line the test would pass if answer() swallowed the failure and returned.
        ADD_FAILURE() << "answer() returned";
    } catch (const ApiFailure& failure) {
        EXPECT_EQ(failure, ApiFailure::refused(402, "out_of_credits"));
    }
}

// ---- guide ids ----

TEST(RandomUuid, IsLowercaseHexWithHyphensAndVersion4) {
    // Collects the ids so that a repeated one shows up as a set smaller than 100.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = Crypto::randomUuid();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23)
                EXPECT_EQ(id[at], '-') << id;
            else
                EXPECT_TRUE(std::string_view("0123456789abcdef").find(id[at]) != std::string_view::npos)
                    << id;
        }
        // The version digit is the first of the third group, index 14 once the two hyphens before
        // it are counted.
        EXPECT_EQ(id[14], '4') << id;
        // The first digit of the fourth group holds the variant, whose two top bits are 10; that
        // leaves 8, 9, a and b.
        EXPECT_TRUE(std::string_view("89ab").find(id[19]) != std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// ---- channel ----

// Generous: only a broken channel ever comes near it.
constexpr auto bound = std::chrono::seconds(30);

// Finishing closes the channel to new values but keeps the two already queued, in their order.
// Once it is drained, next() returns nothing at once and does so again on a further call, so a
// consumer can loop until it gets an empty result.
TEST(Channel, DrainsThenGivesNothing) {
    Channel<int> channel;
    EXPECT_TRUE(channel.push(1));
    EXPECT_TRUE(channel.push(2));
    channel.finish();
    EXPECT_TRUE(channel.isFinished());
    EXPECT_FALSE(channel.push(3)) << "a finished channel takes nothing more";
    EXPECT_EQ(channel.next(), 1);
    EXPECT_EQ(channel.next(), 2);
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_EQ(channel.next(), std::nullopt);
}

// The push may land before or after the other thread starts to wait, and both orders must deliver
// 7. The second half does the same for finish(), which has to wake a consumer although there is no
// value for it.
TEST(Channel, WakesAWaitingConsumer) {
    Channel<int> channel;
    auto first = std::async(std::launch::async, [&] { return channel.next(); });
    channel.push(7);
    ASSERT_EQ(first.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(first.get(), 7);

    auto second = std::async(std::launch::async, [&] { return channel.next(); });
    channel.finish();
    ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(second.get(), std::nullopt);
}

// A stop is reported by an exception, which keeps it apart from the empty result of a finished
// channel.
TEST(Channel, NextThrowsCancelledWhenStopped) {
    Channel<int> channel;
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return channel.next(stop.get_token()); });
    stop.request_stop();
    if (waiting.wait_for(bound) != std::future_status::ready) {
        channel.finish(); // lets the future's destructor return
        FAIL() << "next() did not notice the stop";
    }
    // The exception was thrown on the other thread; the future stores it and get() throws it again
    // here.
    EXPECT_THROW(waiting.get(), Cancelled);
    EXPECT_TRUE(channel.push(1)) << "a cancelled wait does not finish the channel";
}

} // namespace
} // namespace kestrio

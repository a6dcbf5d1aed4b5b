// The developer control URLs: what each asks for, and the URLs that are ignored whole.

#include "Kestrio/App/ControlUrl.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

namespace kestrio {
namespace {

// Runs ControlUrl::parse over a table in which each row pairs a URL with the value it must give.
// One parameterised test does the comparing, and two instantiations supply the rows: Commands for
// URLs that give a value, Ignored for those that must give none. A new URL needs only a new row.
struct UrlRow : test::NamedRow {
    std::string text;
    std::optional<ControlUrl> expected;
};

class ControlUrls : public testing::TestWithParam<UrlRow> {};

TEST_P(ControlUrls, AreReadByHostAndQuery) {
    // Both sides are optionals: an empty result equals only an empty expectation, and two values
    // must agree in kind and in fields.
    EXPECT_EQ(ControlUrl::parse(GetParam().text), GetParam().expected);
}

using Ask = ControlUrl::Ask;
// A default-made optional is empty, so the rows that use it expect no value at all, not an Ask
// with empty fields.
const std::optional<ControlUrl> ignored;

// "%20" becomes a space but "+" stays, unlike in form encoding: "1+1%20%C3%A9" gives "1+1 " and
// the two bytes of é. With "goal=a&goal=b&app" the goal is "a" and the app is absent, not empty.
// The event words differ from the enumerators: "done" is clickedTarget, while "typed" is
// pressedDone.
INSTANTIATE_TEST_SUITE_P(
    Commands, ControlUrls,
    testing::Values(
        UrlRow{"AskWithEverything", "kestrio://ask?app=org.kestrio.Sample&window=Main&goal=Export%20as%20PDF",
               ControlUrl{Ask{"org.kestrio.Sample", "Main", "Export as PDF"}}},
        UrlRow{"AskWithNothing", "kestrio://ask", ControlUrl{Ask{}}},
        UrlRow{"FirstItemWinsAndAnItemWithoutValueIsNone", "kestrio://ask?goal=a&goal=b&app",
               ControlUrl{Ask{std::nullopt, std::nullopt, "a"}}},
        UrlRow{"PlusStaysPlusAndUtf8IsKept", "kestrio://ask?goal=1+1%20%C3%A9t%C3%A9",
               ControlUrl{Ask{std::nullopt, std::nullopt, "1+1 \xC3\xA9t\xC3\xA9"}}},
        UrlRow{"Open", "kestrio://open", ControlUrl{ControlUrl::Open{}}},
        UrlRow{"StopUnderAnyScheme", "other://stop", ControlUrl{ControlUrl::Stop{}}},
        UrlRow{"Snapshot", "kestrio://snapshot", ControlUrl{ControlUrl::Snapshot{}}},
        UrlRow{"AnswerWithText", "kestrio://answer?text=Yes", ControlUrl{ControlUrl::Answer{"Yes"}}},
        UrlRow{"AnswerWithoutTextCloses", "kestrio://answer", ControlUrl{ControlUrl::Answer{}}},
        UrlRow{"EventDone", "kestrio://event?type=done",
               ControlUrl{ControlUrl::Event{UserEvent::clickedTarget}}},
        UrlRow{"EventElsewhere", "kestrio://event?type=elsewhere",
               ControlUrl{ControlUrl::Event{UserEvent::clickedElsewhere}}},
        UrlRow{"EventTyped", "kestrio://event?type=typed",
               ControlUrl{ControlUrl::Event{UserEvent::pressedDone}}},
        UrlRow{"EventWrong", "kestrio://event?type=wrong",
               ControlUrl{ControlUrl::Event{UserEvent::wrongTarget}}},
        UrlRow{"EventStop", "kestrio://event?type=stop", ControlUrl{ControlUrl::Event{UserEvent::stopped}}}),
    test::rowName);

// One bad part drops the whole URL, even in an item no command uses, as in "%FF=1&goal=x". In
// "%C3%28" the first byte opens a two-byte sequence that 0x28 cannot continue, and "%4" lacks its
// second digit. "kestrio:stop" has no "//" and so no host. The last row's goal has 3 << 20 =
// 3145728 letters, each valid, and is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Ignored, ControlUrls,
    testing::Values(UrlRow{"UnknownHost", "kestrio://launch?goal=x", ignored},
                    UrlRow{"HostInOtherCase", "kestrio://STOP", ignored},
                    UrlRow{"NoHost", "kestrio:stop", ignored}, UrlRow{"NoUrl", "stop", ignored},
                    UrlRow{"Empty", "", ignored}, UrlRow{"EventWithoutType", "kestrio://event", ignored},
                    UrlRow{"EventOfUnknownType", "kestrio://event?type=withdrawn", ignored},
                    UrlRow{"InvalidUtf8", "kestrio://ask?goal=%C3%28", ignored},
                    UrlRow{"InvalidUtf8InAName", "kestrio://ask?%FF=1&goal=x", ignored},
                    UrlRow{"BrokenEscape", "kestrio://ask?goal=%4", ignored},
                    UrlRow{"RawSpace", "kestrio://ask?goal=a b", ignored},
                    UrlRow{"Megabytes", "kestrio://ask?goal=" + std::string(3 << 20, 'a'), ignored}),
    test::rowName);

} // namespace
} // namespace kestrio

/*
 * Checks the sign-in link from end to end: making a key from random bytes, hashing it, deriving
 * the short code, building the URL on a console address, choosing that address from the API
 * address, and writing the dated label. Time and randomness are passed in, so most URLs can be
 * compared as exact text; at and counting supply the fixed values. Tables that depend on build
 * settings hold placeholders, which expand fills in before the call. The label tests also change
 * the process's TZ variable, which TimeZone restores.
 */
#include "KestrioCore/SignIn.h"

#include "support/RowName.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <time.h>

namespace kestrio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Taking nanoseconds lets rows mix seconds and milliseconds. The cast is needed because the system
// clock's tick may be coarser than a nanosecond, and such a conversion is not implicit.
Clock::time_point at(std::chrono::nanoseconds sinceEpoch) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

// Fills the bytes with 0, 1, 2 ... 31.
void counting(std::span<std::uint8_t> bytes) {
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
}

// What counting yields, as lower-case hex: 32 bytes make the 64 digits of a key. The final 1e1f is
// what the tests below expect in the link's c parameter.
const std::string countingDigits = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Rows name the build settings by placeholder, so they hold for any values of them.
std::string expand(std::string text) {
    const std::array<std::pair<std::string_view, std::string_view>, 4> settings = {{
        {"{key}", SignIn::keyPrefix},
        {"{api}", SignIn::apiPreviewPrefix},
        {"{console}", SignIn::consolePreviewPrefix},
        {"{production}", SignIn::productionConsole},
    }};
    for (const auto& [token, value] : settings) {
        // The search resumes behind the inserted value, so a value that contained its own token
        // could not loop forever, and repeated tokens such as {api}{api} are both replaced.
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    return text;
}

struct AppKeyCase : test::NamedRow {
    std::string text;
    bool expected;
};

class AppKey : public testing::TestWithParam<AppKeyCase> {};

TEST_P(AppKey, IsRecognised) {
    EXPECT_EQ(isAppKey(expand(GetParam().text)), GetParam().expected);
}

// Sixteen digits four times over, which gives the 64 that a key needs after its prefix.
const std::string digits64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The refused texts are mostly one step away from a valid key: a digit too few or too many, one
// upper-case F, one g. LeadingSpace drops a digit to make up for the space, so its length is that
// of a valid key and a length check alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Texts, AppKey,
    testing::Values(AppKeyCase{"PrefixAnd64LowerDigits", "{key}" + digits64, true},
                    AppKeyCase{"AllNines", "{key}" + std::string(64, '9'), true},
                    AppKeyCase{"SixtyThreeDigits", "{key}" + digits64.substr(1), false},
                    AppKeyCase{"SixtyFiveDigits", "{key}" + digits64 + "0", false},
                    AppKeyCase{"UpperCaseDigits", "{key}" + std::string(64, 'A'), false},
                    AppKeyCase{"OneUpperCaseDigit", "{key}" + digits64.substr(1) + "F", false},
                    AppKeyCase{"NotHexadecimal", "{key}" + digits64.substr(1) + "g", false},
                    AppKeyCase{"TrailingSpace", "{key}" + digits64 + " ", false},
                    AppKeyCase{"LeadingSpace", " {key}" + digits64.substr(1), false},
                    AppKeyCase{"NoPrefix", digits64 + "abc", false},
                    AppKeyCase{"OnlyThePrefix", "{key}", false}, AppKeyCase{"Empty", "", false}),
    test::rowName);

TEST(AppKey, PrefixMustMatchExactly) {
    std::string prefix(SignIn::keyPrefix);
    // Picks a letter that differs from the present one whatever the prefix is, and keeps the
    // length. The prefix must not be empty.
    prefix[0] = prefix[0] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(isAppKey(prefix + digits64));
}

// The last input is one character but two bytes in UTF-8, C3 A9, so it fails if the text is hashed
// in another encoding.
TEST(SignInHash, IsLowerHexSha256OfTheUtf8Bytes) {
    EXPECT_EQ(SignIn::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SignIn::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SignIn::hash("\u00e9"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
}

// A shorter input is not an error; it comes back whole, in upper case.
TEST(SignInCode, IsTheFirstSixCharactersUpperCased) {
    EXPECT_EQ(SignIn::code("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), "BA7816");
    EXPECT_EQ(SignIn::code("abc"), "ABC");
}

TEST(SignInStart, MakesTheKeyFromTheRandomBytesAndLinksOnlyItsHash) {
    const auto link =
        SignIn::start("https://console.example", "Mac, signed in 2024-05-01", at(1714567890s), counting);

    // The hash covers the whole key, prefix included, not just the digits.
    const auto key = std::string(SignIn::keyPrefix) + countingDigits;
    const auto h = SignIn::hash(key);
    EXPECT_EQ(link.key, key);
    EXPECT_TRUE(isAppKey(link.key));
    EXPECT_EQ(link.code, SignIn::code(h));
    // In the query, h is the hash, c the last four digits of the key, n the encoded label and t
    // the time in seconds. A space becomes %20, not a plus sign.
    EXPECT_EQ(link.url, "https://console.example/mac/link?h=" + h +
                            "&c=1e1f&n=Mac%2C%20signed%20in%202024-05-01&t=1714567890");
    // The full run of 64 digits must not turn up anywhere in the URL; the key is handed back
    // separately in link.key.
    EXPECT_EQ(link.url.find(countingDigits), std::string::npos);
}

// Encoding works on UTF-8 bytes, so the accented letter becomes two escapes, %C3%89. The
// characters ~ _ - and . stay as they are, while & = + and # have to be escaped or they would
// change how the query is read.
TEST(SignInStart, EncodesEverythingButUnreservedCharactersInTheLabel) {
    const auto link = SignIn::start("https://console.example", "A&B=C+D#\u00c9 ~x_y-z.", at(0s), counting);
    EXPECT_NE(link.url.find("&n=A%26B%3DC%2BD%23%C3%89%20~x_y-z.&t=0"), std::string::npos) << link.url;
}

// Leaves out the byte source, unlike the other tests, so two calls have to give different keys.
TEST(SignInStart, UsesTheSecureSourceByDefault) {
    const auto first = SignIn::start(SignIn::productionConsole, SignIn::label(), Clock::now());
    const auto second = SignIn::start(SignIn::productionConsole, SignIn::label(), Clock::now());
    EXPECT_TRUE(isAppKey(first.key));
    EXPECT_TRUE(isAppKey(second.key));
    EXPECT_NE(first.key, second.key);
}

TEST(SignInSecureRandom, FillsEveryByte) {
    // Either half staying all zero, or two fills agreeing, has a chance of 2^-256.
    using Half = std::array<std::uint8_t, 32>;
    // Starts as zeros, so a part that secureRandom leaves untouched can be recognised.
    std::array<std::uint8_t, 64> first{};
    std::array<std::uint8_t, 64> second{};
    SignIn::secureRandom(first);
    SignIn::secureRandom(second);
    // The halves are compared separately because a source that fills just 32 of the 64 bytes would
    // still make the whole array non-zero.
    Half front{};
    Half back{};
    std::copy(first.begin(), first.begin() + 32, front.begin());
    std::copy(first.begin() + 32, first.end(), back.begin());
    EXPECT_NE(front, Half{});
    EXPECT_NE(back, Half{});
    EXPECT_NE(first, second);
}

// The link is given in two parts because the query between them holds a hash that the test
// computes from the returned key.
struct ConsolePathCase : test::NamedRow {
    std::string console;
    std::string before; // the link up to its query
    std::string after;  // the link after its query
};

class SignInStartConsole : public testing::TestWithParam<ConsolePathCase> {};

TEST_P(SignInStartConsole, AppendsTheLinkPathAndSetsTheQuery) {
    const auto link = SignIn::start(GetParam().console, "n", at(5s), counting);
    const auto query = "?h=" + SignIn::hash(link.key) + "&c=1e1f&n=n&t=5";
    EXPECT_EQ(link.url, GetParam().before + query + GetParam().after);
}

// The link path is appended to the console's own path without doubling a slash: /team and /team/
// both give /team/mac/link. An earlier query is replaced, but a fragment is kept and has to follow
// the new query.
INSTANTIATE_TEST_SUITE_P(
    Consoles, SignInStartConsole,
    testing::Values(
        ConsolePathCase{"Origin", "https://console.example", "https://console.example/mac/link", ""},
        ConsolePathCase{"RootPath", "https://console.example/", "https://console.example/mac/link", ""},
        ConsolePathCase{"PathPrefixKept", "https://console.example/team",
                        "https://console.example/team/mac/link", ""},
        ConsolePathCase{"PathPrefixWithSlash", "https://console.example/team/",
                        "https://console.example/team/mac/link", ""},
        ConsolePathCase{"PortKept", "http://localhost:8080", "http://localhost:8080/mac/link", ""},
        ConsolePathCase{"EarlierQueryReplaced", "https://console.example/?old=1",
                        "https://console.example/mac/link", ""},
        ConsolePathCase{"FragmentKept", "https://console.example#top", "https://console.example/mac/link",
                        "#top"},
        ConsolePathCase{"IPv6Host", "http://[::1]:8080", "http://[::1]:8080/mac/link", ""},
        ConsolePathCase{"IPv4InIPv6Host", "http://[2001:db8::192.0.2.1]/c",
                        "http://[2001:db8::192.0.2.1]/c/mac/link", ""}),
    test::rowName);

TEST(SignInStart, RefusesAConsoleThatIsNoAbsoluteUrlWithAHost) {
    for (const std::string console :
         {"", "console.example", "/relative/path", "//console.example", "mailto:someone", "file:///tmp",
          "https://con sole.example", "https://console.example:8a", "https://console.example/%zz",
          "https://a@b@console.example", "http://[::1::2]/", "http://[12345::]/",
          "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1", "http://[::256.0.0.1]/",
          "https://console.\u00e9xample"}) {
        // Names the console in a failure, since the rows share one assertion.
        SCOPED_TRACE(console);
        EXPECT_THROW(SignIn::start(console, "n", at(0s), counting), std::invalid_argument);
    }
}

struct TimeCase : test::NamedRow {
    std::chrono::nanoseconds sinceEpoch;
    std::string expected;
};

class SignInStartTime : public testing::TestWithParam<TimeCase> {};

TEST_P(SignInStartTime, IsWholeSecondsTowardZero) {
    const auto url = SignIn::start("https://console.example", "n", at(GetParam().sinceEpoch), counting).url;
    // Reading to the end of the text works because t is the last parameter and this console has no
    // fragment.
    EXPECT_EQ(url.substr(url.rfind("&t=") + 3), GetParam().expected);
}

// The negative rows tell cutting off from rounding down: -1900 ms gives -1 and -500 ms gives 0,
// where rounding down would give -2 and -1.
INSTANTIATE_TEST_SUITE_P(Times, SignInStartTime,
                         testing::Values(TimeCase{"Epoch", 0s, "0"},
                                         TimeCase{"OnePointNineSeconds", 1900ms, "1"},
                                         TimeCase{"HalfASecondBefore", -500ms, "0"},
                                         TimeCase{"OnePointNineSecondsBefore", -1900ms, "-1"},
                                         TimeCase{"Recent", 1714567890s + 999ms, "1714567890"}),
                         test::rowName);

struct ConsoleBaseCase : test::NamedRow {
    std::string api;
    std::optional<std::string> override;
    std::string expected;
};

class SignInConsoleBase : public testing::TestWithParam<ConsoleBaseCase> {};

TEST_P(SignInConsoleBase, FollowsTheApi) {
    const auto& row = GetParam();
    // Expands just a present override; an absent one must stay nullopt so that the API address
    // decides.
    const auto override = row.override ? std::optional(expand(*row.override)) : std::nullopt;
    EXPECT_EQ(SignIn::consoleBase(expand(row.api), override), expand(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Apis, SignInConsoleBase,
    testing::Values(
        ConsoleBaseCase{"OverrideWinsOverPreview", "https://{api}kestrio.example", "http://localhost:3000/c",
                        "http://localhost:3000/c"},
        ConsoleBaseCase{"OverrideWinsOverProduction", "https://api.kestrio.example", "https://other.example",
                        "https://other.example"},
        ConsoleBaseCase{"ProductionApi", "https://api.kestrio.example", std::nullopt, "{production}"},
        ConsoleBaseCase{"LocalApi", "http://127.0.0.1:8787", std::nullopt, "{production}"},
        ConsoleBaseCase{"PreviewApi", "https://{api}kestrio.example/v1/", std::nullopt,
                        "https://{console}kestrio.example"},
        ConsoleBaseCase{"PreviewNonStandardPort", "https://{api}kestrio.example:8443", std::nullopt,
                        "https://{console}kestrio.example:8443"},
        ConsoleBaseCase{"PreviewSchemeKept", "http://{api}kestrio.example", std::nullopt,
                        "http://{console}kestrio.example"},
        ConsoleBaseCase{"PrefixLaterInHost", "https://pr-7.{api}kestrio.example", std::nullopt,
                        "{production}"},
        ConsoleBaseCase{"PrefixOnlyInUserinfo", "https://{api}evil@kestrio.example", std::nullopt,
                        "{production}"},
        ConsoleBaseCase{"PrefixOnlyInPath", "https://kestrio.example/{api}x", std::nullopt, "{production}"},
        ConsoleBaseCase{"EveryOccurrenceInHostReplaced", "https://{api}{api}kestrio.example", std::nullopt,
                        "https://{console}{console}kestrio.example"},
        ConsoleBaseCase{"EncodedHostKeptEncoded", "https://{api}k%65strio.app", std::nullopt,
                        "https://{console}k%65strio.app"},
        ConsoleBaseCase{"UserKeptPasswordDropped", "https://ann:secret@{api}kestrio.example", std::nullopt,
                        "https://ann@{console}kestrio.example"},
        ConsoleBaseCase{"OnlyPasswordDropped", "https://:secret@{api}kestrio.example", std::nullopt,
                        "https://{console}kestrio.example"},
        ConsoleBaseCase{"QueryAndFragmentKept", "https://{api}kestrio.example/v1?x=1#f", std::nullopt,
                        "https://{console}kestrio.example?x=1#f"},
        ConsoleBaseCase{"NoHost", "mailto:{api}kestrio.example", std::nullopt, "{production}"},
        ConsoleBaseCase{"EmptyHost", "file:///{api}kestrio.example", std::nullopt, "{production}"},
        ConsoleBaseCase{"NoScheme", "//{api}kestrio.example", std::nullopt, "{production}"},
        ConsoleBaseCase{"NotAUrl", "{api}kestrio.example", std::nullopt, "{production}"},
        ConsoleBaseCase{"InvalidPort", "https://{api}kestrio.example:84a3", std::nullopt, "{production}"},
        ConsoleBaseCase{"SpaceInHost", "https://{api}kest rio.app", std::nullopt, "{production}"},
        ConsoleBaseCase{"IPv6Host", "https://[::1]:8443", std::nullopt, "{production}"},
        ConsoleBaseCase{"Empty", "", std::nullopt, "{production}"}),
    test::rowName);

// Swaps the last character of the prefix for %2E, an encoded full stop. The host is matched as
// written, not decoded, so this is no preview address.
TEST(SignInConsoleBase, EncodedFullStopIsNoPreviewHost) {
    std::string api = "https://" + std::string(SignIn::apiPreviewPrefix);
    api.replace(api.size() - 1, 1, "%2E");
    EXPECT_EQ(SignIn::consoleBase(api + "kestrio.example", std::nullopt), SignIn::productionConsole);
}

// Sets TZ for one test and puts the earlier value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ"))
            previous = old;
        setenv("TZ", zone, 1);
        // The C library may keep using the old zone until tzset reads the variable again, so both
        // the change and the restoring end with it.
        tzset();
    }
    ~TimeZone() {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the variable a second time, possibly while another zone is in force.
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    // Empty when TZ was not set at all, which differs from set to an empty text; the destructor
    // then removes the variable.
    std::optional<std::string> previous;
};

struct LabelCase : test::NamedRow {
    const char* zone; // POSIX form: the offset is hours west of UTC
    std::chrono::nanoseconds sinceEpoch;
    std::string expected;
};

class SignInLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(SignInLabel, ShowsTheLocalDate) {
    // Needs a name: an unnamed temporary would be destroyed at once and the label would be made in
    // the earlier zone.
    const TimeZone zone(GetParam().zone);
    EXPECT_EQ(SignIn::label(at(GetParam().sinceEpoch)), GetParam().expected);
}

// The times lie where a wrong zone shows. 1710030600 is 00:30 UTC on 10 March, which is 16:30 on
// the 9th eight hours west; 1709998200 is 15:30 UTC on the 9th, already 00:30 on the 10th nine
// hours east. Half a second before the epoch belongs to 1969, so the label has to round down,
// unlike the link's t, which cuts toward zero.
INSTANTIATE_TEST_SUITE_P(
    Zones, SignInLabel,
    testing::Values(LabelCase{"Utc", "UTC0", 1709208000s, "Mac, signed in 2024-02-29"},
                    LabelCase{"WestOfUtcJustAfterMidnightUtc", "<-08>8", 1710030600s,
                              "Mac, signed in 2024-03-09"},
                    LabelCase{"EastOfUtcAfternoonUtc", "<+09>-9", 1709998200s, "Mac, signed in 2024-03-10"},
                    LabelCase{"HalfASecondBeforeTheEpoch", "UTC0", -500ms, "Mac, signed in 1969-12-31"}),
    test::rowName);

} // namespace
} // namespace kestrio

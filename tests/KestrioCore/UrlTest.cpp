/*
 * Checks percent-decoding row by row: each row gives a text, how to treat a plus, and the exact
 * result expected, and the one parameterised test compares them.
 */
#include "KestrioCore/Url.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrio {
namespace {

struct DecodeRow : test::NamedRow {
    std::string text;
    Url::Plus plus;
    // Empty means the whole text is refused: "ab%4" gives no value, not "ab".
    std::optional<std::string> decoded;
};

class PercentDecoding : public testing::TestWithParam<DecodeRow> {};

TEST_P(PercentDecoding, DecodesWellFormedEscapesOnly) {
    const auto& row = GetParam();
    EXPECT_EQ(Url::percentDecoded(row.text, row.plus), row.decoded);
}

// The NUL row passes a length of 3, since a string built from the bare literal would end at "a".
// In "%2541" only "%25" is an escape, giving "%" before a literal "41"; a second pass would
// wrongly yield "A".
INSTANTIATE_TEST_SUITE_P(All, PercentDecoding,
                         testing::ValuesIn(std::vector<DecodeRow>{
                             {"plain", "Export as PDF", Url::Plus::kept, "Export as PDF"},
                             {"upperAndLowerHex", "%2F%2f%C3%A9", Url::Plus::kept, "//\xC3\xA9"},
                             {"nulByte", "a%00b", Url::Plus::kept, std::string("a\0b", 3)},
                             {"plusKeptInQuery", "a+b%2B", Url::Plus::kept, "a+b+"},
                             {"plusIsSpaceInForm", "a+b%2B", Url::Plus::space, "a b+"},
                             {"truncatedEscape", "ab%4", Url::Plus::kept, std::nullopt},
                             {"lonepercent", "100%", Url::Plus::space, std::nullopt},
                             {"notHex", "%G1", Url::Plus::kept, std::nullopt},
                             {"escapeNotDecodedTwice", "%2541", Url::Plus::kept, "%41"},
                         }),
                         test::rowName);

} // namespace
} // namespace kestrio

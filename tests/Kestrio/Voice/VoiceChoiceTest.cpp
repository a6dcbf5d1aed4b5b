// Choosing the voice that reads a text, and telling the text's language.

#include "Kestrio/Voice/VoiceChoice.h"
#include "Kestrio/Voice/Language.h"
#include "Kestrio/Voice/LocaleName.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

namespace kestrio {
namespace {

using Quality = SpeechVoice::Quality;

// The quality defaults to unknown, which the points tests treat as the lowest tier, so a test
// names a quality only where it matters.
SpeechVoice voice(std::string name, std::string language, Quality quality = Quality::unknown) {
    SpeechVoice v;
    // The identifier must be built before the two moves below empty the parameters; "Plain" in
    // "en" becomes "en/Plain".
    v.identifier = language + "/" + name;
    v.name = std::move(name);
    v.language = std::move(language);
    v.quality = quality;
    return v;
}

// The numbers show how the points add up: premium gives 300 and enhanced 200, en-US adds 10 even
// without a region, and a matching region adds 20. Evan with region US therefore gets 200 + 10 +
// 20 = 230 and still stays below Oliver's 300.
TEST(VoiceChoice, QualityOutweighsRegionAndTheFavouredTags) {
    std::vector<SpeechVoice> voices{voice("Oliver", "en-GB", Quality::premium),
                                    voice("Evan", "en-US", Quality::enhanced)};
    EXPECT_EQ(VoiceChoice::points(voices[0], std::nullopt), 300);
    EXPECT_EQ(VoiceChoice::points(voices[1], std::nullopt), 210);
    EXPECT_EQ(VoiceChoice::points(voices[1], "US"), 230);
    EXPECT_EQ(VoiceChoice::best(voices, "en", std::nullopt)->name, "Oliver");
    EXPECT_EQ(VoiceChoice::best(voices, "en", "US")->name, "Oliver");
}

// With equal quality the small bonuses decide. For region IE the voice named exactly "Zoe" reaches
// 125, five more than the 120 that a region match alone gives "English+Adam" for GB; the en-US
// voice keeps its 110 in both cases.
TEST(VoiceChoice, RegionAndNamesDecideAmongVoicesOfUnknownQuality) {
    // What speech-dispatcher reports: no quality at all, so every voice counts as "any other".
    std::vector<SpeechVoice> voices{voice("English+Adam", "en-GB"), voice("English+Zoe", "en-AU"),
                                    voice("Zoe", "en-IE"), voice("English (America)+Adam", "en-US")};
    EXPECT_EQ(VoiceChoice::best(voices, "en", std::nullopt)->name, "English (America)+Adam"); // 110
    EXPECT_EQ(VoiceChoice::best(voices, "en", "IE")->name, "Zoe");                            // 125
    EXPECT_EQ(VoiceChoice::best(voices, "en", "GB")->name, "English+Adam");                   // 120 > 110
}

// All three score the same, and no voice is Swiss, so the region CH changes nothing. A comparison
// that let a later equal voice replace the best one would return "German" here.
TEST(VoiceChoice, TheFirstListedWinsAmongEqualPoints) {
    std::vector<SpeechVoice> voices{voice("German+Adam", "de-DE"), voice("German+Anika", "de-DE"),
                                    voice("German", "de")};
    EXPECT_EQ(VoiceChoice::best(voices, "de", std::nullopt)->name, "German+Adam");
    EXPECT_EQ(VoiceChoice::best(voices, "de", "CH")->name, "German+Adam");
}

// The excluded voices are premium, so each would beat "Plain" if its filter failed. One is caught
// by its novelty flag, two by the prefix of their identifiers.
TEST(VoiceChoice, LeavesOutNoveltyLegacyAndOtherLanguages) {
    auto novelty = voice("Whisper", "en-US", Quality::premium);
    novelty.novelty = true;
    auto legacy = voice("Eddy", "en-US", Quality::premium);
    legacy.identifier = "com.apple.eloquence.en-US.Eddy";
    auto compact = voice("Fred", "en-US", Quality::premium);
    compact.identifier = "com.apple.speech.synthesis.voice.Fred";
    auto armenian = voice("Armenian (West)", "hyw");
    std::vector<SpeechVoice> voices{novelty, legacy, compact, voice("Esperanto", "eo"), voice("Plain", "en")};
    EXPECT_EQ(VoiceChoice::best(voices, "en", "US")->name, "Plain");
    // "hy" is a textual prefix of "hyw" but another language, so the match has to compare the
    // whole language part of the tag.
    EXPECT_FALSE(VoiceChoice::isCandidate(armenian, "hy"));
    EXPECT_TRUE(VoiceChoice::isCandidate(armenian, "hyw"));
}

// A novelty voice in the right language is the last resort and is better than silence, but a voice
// of another language is not returned. An empty list gives nothing.
TEST(VoiceChoice, WithoutCandidatesTakesAnyVoiceOfTheLanguageOrNone) {
    auto novelty = voice("Robot", "fr-FR");
    novelty.novelty = true;
    EXPECT_EQ(VoiceChoice::best({voice("English", "en"), novelty}, "fr", std::nullopt), novelty);
    EXPECT_EQ(VoiceChoice::best({voice("English", "en")}, "ja", std::nullopt), std::nullopt);
    EXPECT_EQ(VoiceChoice::best({}, "en", "US"), std::nullopt);
}

struct LocaleRow : test::NamedRow {
    std::string posix;
    LocaleName parsed;
};

class ParsesLocale : public testing::TestWithParam<LocaleRow> {};

TEST_P(ParsesLocale, IntoLanguageAndRegion) {
    EXPECT_EQ(LocaleName::parse(GetParam().posix), GetParam().parsed);
}

// The encoding and the modifier are cut off, and the case is normalised. A numeric region such as
// 419 is dropped while its language stays; "C", "POSIX" and an empty name give neither part.
INSTANTIATE_TEST_SUITE_P(Rows, ParsesLocale,
                         testing::Values(LocaleRow{"full", "de_CH.UTF-8@euro", {"de", "CH"}},
                                         LocaleRow{"languageOnly", "fr", {"fr", std::nullopt}},
                                         LocaleRow{"threeLetters", "fil_PH", {"fil", "PH"}},
                                         LocaleRow{"numericRegion", "es_419.UTF-8", {"es", std::nullopt}},
                                         LocaleRow{"c", "C.UTF-8", {}}, LocaleRow{"posix", "POSIX", {}},
                                         LocaleRow{"empty", "", {}},
                                         LocaleRow{"mixedCase", "EN_us", {"en", "US"}}),
                         test::rowName);

TEST(Language, RecognisesLongerTexts) {
    EXPECT_EQ(Language::of("Wie exportiere ich dieses Dokument als PDF-Datei auf meinen Schreibtisch?", {}),
              "de");
    // The locale is German on purpose: a text that can be recognised outweighs it.
    EXPECT_EQ(Language::of("How do I export this document as a PDF file to my desktop?", {"de", "DE"}), "en");
    EXPECT_EQ(Language::of("Comment puis-je exporter ce document en fichier PDF sur mon bureau ?", {}), "fr");
}

TEST(Language, FallsBackToTheLocaleThenEnglish) {
    EXPECT_EQ(Language::of("", {"de", "AT"}), "de");
    EXPECT_EQ(Language::of("", {}), "en");
    // Too short to tell: CLD2 says so, and the locale decides.
    EXPECT_EQ(Language::of("OK", {"sv", "SE"}), "sv");
    // Not UTF-8.
    EXPECT_EQ(Language::of(std::string("\xff\xfe\xfd caf\xe9 ", 10), {"it", std::nullopt}), "it");
}

} // namespace
} // namespace kestrio

/*
 * Pins down when a path counts as inside an Applications folder and when a move there is offered.
 * Two tables drive one parameterised test apiece: a row carries the inputs and the expected
 * answer, the test hands them to a static function of InstallLocation, and rowName names the
 * generated tests.
 */
#include "KestrioCore/InstallLocation.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

namespace kestrio {
namespace {

struct LocationRow : test::NamedRow {
    std::string path;
    std::string home;
    bool inApplications;
};

class IsInApplications : public testing::TestWithParam<LocationRow> {};

TEST_P(IsInApplications, Answers) {
    EXPECT_EQ(InstallLocation::isInApplications(GetParam().path, GetParam().home), GetParam().inApplications);
}

// The path has to lie below a folder, so /Applications itself answers false. The folder name has
// to match whole, so /ApplicationsOld is false although its text starts alike. The home gives the
// same answer with or without a final slash.
INSTANTIATE_TEST_SUITE_P(
    Paths, IsInApplications,
    testing::Values(LocationRow{"SystemFolder", "/Applications/Kestrio.app", "/Users/u", true},
                    LocationRow{"HomeFolder", "/Users/u/Applications/Kestrio.app", "/Users/u", true},
                    LocationRow{"HomeWithTrailingSlash", "/Users/u/Applications/Kestrio.app", "/Users/u/",
                                true},
                    LocationRow{"TheSystemFolderItself", "/Applications", "/Users/u", false},
                    LocationRow{"TheHomeFolderItself", "/Users/u/Applications", "/Users/u", false},
                    LocationRow{"Downloads", "/Users/u/Downloads/Kestrio.app", "/Users/u", false},
                    LocationRow{"AnotherHome", "/Users/v/Applications/Kestrio.app", "/Users/u", false},
                    LocationRow{"PrefixOfTheName", "/ApplicationsOld/Kestrio.app", "/Users/u", false}),
    test::rowName);

struct OfferRow : test::NamedRow {
    std::string path;
    bool translocated;
    bool quarantined;
    bool offered;
};

class ShouldOfferMove : public testing::TestWithParam<OfferRow> {};

// The home is fixed here, so rows that mean the home folder must spell it /home/u.
TEST_P(ShouldOfferMove, Answers) {
    EXPECT_EQ(InstallLocation::shouldOfferMove(GetParam().path, GetParam().translocated,
                                               GetParam().quarantined, "/home/u"),
              GetParam().offered);
}

// Translocation alone brings the offer, even for a path in Applications. Otherwise quarantine and
// a place outside Applications are both needed: Downloads gives false without the flag and true
// with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldOfferMove,
    testing::Values(
        OfferRow{"TranslocatedEvenInApplications", "/Applications/Kestrio.app", true, false, true},
        OfferRow{"CopiedByHandIntoDownloads", "/home/u/Downloads/Kestrio.app", false, false, false},
        OfferRow{"DownloadedIntoApplications", "/Applications/Kestrio.app", false, true, false},
        OfferRow{"DownloadedIntoHomeApplications", "/home/u/Applications/Kestrio.app", false, true, false},
        OfferRow{"DownloadedIntoDownloads", "/home/u/Downloads/Kestrio.app", false, true, true}),
    test::rowName);

} // namespace
} // namespace kestrio

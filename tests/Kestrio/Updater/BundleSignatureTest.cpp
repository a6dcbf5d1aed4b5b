/*
 * Signs small bundles in a temporary folder, damages them and checks which refusal verification
 * gives. The fixture signs a new bundle with a new key pair, and the tamper rows change one thing
 * in it before it is verified with the matching public key. The shape rows instead put a
 * hand-built manifest into a bundle and expect it to be turned down for its form. The exact
 * refusal matters in both tables, because it shows which check caught the change and in what order
 * the checks run.
 */
#include "Kestrio/Updater/BundleSignature.h"

#include "support/RowName.h"
#include "support/TempFolder.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace kestrio {
namespace {

namespace fs = std::filesystem;

class BundleSignatureTest : public testing::Test {
protected:
    // Runs after the members below are initialised, so the path and the keys exist by the time the
    // bundle is signed.
    void SetUp() override { test::makeBundle(bundle, "1.0.0", &keys.secretKey); }

    // Declared before the path, which is built from it. Members are initialised in the order they
    // are declared, so swapping the two would use a folder that does not exist yet.
    test::TempFolder folder;
    fs::path bundle = folder / "Kestrio.app";
    BundleSignature::KeyPair keys = BundleSignature::generateKeys();
};

TEST_F(BundleSignatureTest, ASignedBundleVerifiesWithItsSigner) {
    const auto verdict = BundleSignature::verify(bundle, keys.publicKey);
    // Stops the test on a refusal, so the signer below is not read from a verdict that has none.
    ASSERT_TRUE(verdict) << BundleSignature::describe(verdict);
    EXPECT_EQ(*verdict.signer, keys.publicKey);
}

TEST_F(BundleSignatureTest, SigningAgainReplacesTheManifest) {
    // Without the new signature this file would be refused as added. The old manifest is present
    // while signing runs and must not get in the way.
    test::writeFile(bundle / "share/new.txt", "more");
    BundleSignature::sign(bundle, keys.secretKey);
    EXPECT_TRUE(BundleSignature::verify(bundle, keys.publicKey));
}

TEST_F(BundleSignatureTest, AnotherSignerIsRefused) {
    const auto other = BundleSignature::generateKeys();
    // The bundle is intact and its signature valid, just not by the expected key, which is a
    // different answer from a broken signature.
    EXPECT_EQ(BundleSignature::verify(bundle, other.publicKey).refusal, BundleRefusal::wrongSigner);
}

TEST_F(BundleSignatureTest, SigningRefusesASymlink) {
    fs::create_symlink("/etc/passwd", bundle / "lib/evil");
    // Verification refuses links inside a bundle, so signing stops at once and does not produce a
    // bundle that could never pass.
    EXPECT_THROW(BundleSignature::sign(bundle, keys.secretKey), std::runtime_error);
}

struct TamperRow : test::NamedRow {
    // Receives a bundle that is complete and validly signed, so its change is the sole reason for
    // the refusal.
    std::function<void(const fs::path& bundle)> tamper;
    BundleRefusal refusal;
};

// Takes the parameter interface and not TestWithParam, because the fixture already derives from
// testing::Test and a second such base would be ambiguous.
class BundleTamperTest : public BundleSignatureTest, public testing::WithParamInterface<TamperRow> {};

TEST_P(BundleTamperTest, IsRefused) {
    GetParam().tamper(bundle);
    const auto verdict = BundleSignature::verify(bundle, keys.publicKey);
    EXPECT_FALSE(verdict);
    EXPECT_EQ(verdict.refusal, GetParam().refusal) << BundleSignature::describe(verdict);
}

// Edits the manifest as text and leaves the signature as it was, so what is signed and what is
// listed no longer agree. Parsing and writing it anew could change other bytes too.
void rewriteManifest(const fs::path& bundle, const std::function<void(std::string&)>& edit) {
    auto text = test::readFile(bundle / "Signature.json");
    edit(text);
    test::writeFile(bundle / "Signature.json", text);
}

// Paths with ".." and the ".real" folder end up beside the bundle, within the temporary folder.
// The hard link is made outside the bundle, yet it gives the bundle's own bin/kestrio a second
// name through which it could be changed, so that file counts as special.
INSTANTIATE_TEST_SUITE_P(
    Tampered, BundleTamperTest,
    testing::Values(
        TamperRow{"Unsigned", [](const fs::path& b) { fs::remove(b / "Signature.json"); },
                  BundleRefusal::noManifest},
        TamperRow{"ManifestIsASymlink",
                  [](const fs::path& b) {
                      // The link leads to the genuine manifest, so its content would pass. The
                      // refusal is for the link itself.
                      fs::rename(b / "Signature.json", b / "../elsewhere.json");
                      fs::create_symlink("../elsewhere.json", b / "Signature.json");
                  },
                  BundleRefusal::noManifest},
        TamperRow{"BundleIsASymlink",
                  [](const fs::path& b) {
                      // Here too the bundle behind the link is untouched; what is refused is a
                      // link in the place of the folder.
                      fs::rename(b, b.string() + ".real");
                      fs::create_directory_symlink(b.string() + ".real", b);
                  },
                  BundleRefusal::notABundle},
        TamperRow{"FileChanged",
                  [](const fs::path& b) { test::writeFile(b / "lib/libkestrio-extra.so.1", "x"); },
                  BundleRefusal::fileChanged},
        TamperRow{"SameSizeOtherBytes",
                  [](const fs::path& b) {
                      // One byte is swapped and the length stays the same, so comparing sizes
                      // finds nothing and the hash has to.
                      auto text = test::readFile(b / "Info.json");
                      text[text.size() - 2] = 'X';
                      test::writeFile(b / "Info.json", text);
                  },
                  BundleRefusal::fileChanged},
        TamperRow{"ModeChanged",
                  [](const fs::path& b) { fs::permissions(b / "bin/kestrio", fs::perms(0700)); },
                  BundleRefusal::fileChanged},
        TamperRow{"FileAdded", [](const fs::path& b) { test::writeFile(b / "lib/libextra.so", "x"); },
                  BundleRefusal::fileAdded},
        TamperRow{"FileMissing",
                  [](const fs::path& b) { fs::remove(b / "share/applications/kestrio.desktop"); },
                  BundleRefusal::fileMissing},
        TamperRow{"SymlinkInside",
                  [](const fs::path& b) { fs::create_symlink("../bin/kestrio", b / "lib/link"); },
                  BundleRefusal::specialFile},
        TamperRow{"SymlinkReplacesAListedFile",
                  [](const fs::path& b) {
                      // The path is still present, so the refusal names a special file and not a
                      // missing or changed one.
                      fs::remove(b / "lib/libkestrio-extra.so.1");
                      fs::create_symlink("/etc/passwd", b / "lib/libkestrio-extra.so.1");
                  },
                  BundleRefusal::specialFile},
        TamperRow{"HardLinkInside",
                  [](const fs::path& b) { fs::create_hard_link(b / "bin/kestrio", b / "../outside"); },
                  BundleRefusal::specialFile},
        TamperRow{"Pipe", [](const fs::path& b) { ::mkfifo((b / "lib/pipe").c_str(), 0644); },
                  BundleRefusal::specialFile},
        TamperRow{"SignatureFlipped",
                  [](const fs::path& b) {
                      rewriteManifest(b, [](std::string& text) {
                          // The search text is 14 characters long, so this is the first character
                          // of the signature. Swapping A and B always changes it and leaves valid
                          // base64 of the same length, so the manifest still parses and the
                          // signature check is what fails.
                          const auto at = text.find("\"signature\": \"") + 14;
                          text[at] = text[at] == 'A' ? 'B' : 'A';
                      });
                  },
                  BundleRefusal::badSignature},
        TamperRow{"ListedSizeEdited",
                  [](const fs::path& b) {
                      rewriteManifest(b, [](std::string& text) {
                          // Relies on the test bundle having a file of 4101 bytes. The file no
                          // longer fits the edited size, yet the answer is badSignature and not
                          // fileChanged, so the signature is checked before the files.
                          const auto at = text.find("\"size\": 4101");
                          text.replace(at, 12, "\"size\": 4102");
                      });
                  },
                  BundleRefusal::badSignature}),
    test::rowName);

struct ShapeRow : test::NamedRow {
    // Used when the function below is empty.
    std::string text;
    // Large texts are made when their row runs: every test process registers every row, and
    // copying megabytes there costs each one seconds under ThreadSanitizer.
    std::function<std::string()> make = nullptr;
};

class ManifestShapeTest : public testing::TestWithParam<ShapeRow> {};

// Whatever Signature.json holds, verification answers with a refusal.
TEST_P(ManifestShapeTest, IsRefusedNeverCrashes) {
    test::TempFolder folder;
    const auto keys = BundleSignature::generateKeys();
    const auto bundle = folder / "Kestrio.app";
    test::makeBundle(bundle, "1.0.0", nullptr);
    // The manifest names a signer other than the key made here, yet badManifest is expected, so
    // the form is judged before the signer.
    test::writeFile(bundle / "Signature.json", GetParam().make ? GetParam().make() : GetParam().text);
    const auto verdict = BundleSignature::verify(bundle, keys.publicKey);
    EXPECT_FALSE(verdict);
    EXPECT_EQ(verdict.refusal, BundleRefusal::badManifest);
}

// Base64 of 32 bytes, 44 characters long. The signature below has the 88 characters that 64 bytes
// take. With the lengths right, a row is refused for the flaw it is about.
const std::string key32 = "hMbvTO6j8yOvICyGQpe7nghfK00oYFx9gT6YnILoyZM=";
const std::string sig64 = std::string(86, 'A') + "==";

// Joins the text by hand so that rows can hold values a JSON writer would not produce here. Mode
// and size go in without quotes, as numbers. JSON has no octal, so the default mode 420 is 0644.
std::string entry(const std::string& path, const std::string& mode = "420", const std::string& size = "3",
                  const std::string& sha = std::string(64, 'a')) {
    return R"({"path":")" + path + R"(","mode":)" + mode + R"(,"size":)" + size + R"(,"sha256":")" + sha +
           R"("})";
}

std::string manifest(const std::string& files, const std::string& signer = key32) {
    return R"({"files":[)" + files + R"(],"signer":")" + signer + R"(","signature":")" + sig64 + R"("})";
}

// The rows above differ from this well-formed manifest in one way each.
TEST(BundleManifestTest, TheRowsStartFromAManifestThatParses) {
    // If the helpers built broken text, the rows below would pass for the wrong reason, so this
    // shows that their starting point is accepted. The paths are in sorted order, and 493 is mode
    // 0755.
    const auto parsed = BundleManifest::parse(manifest(entry("a") + "," + entry("bin/kestrio", "493")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->files.size(), 2u);
    // Writing the parsed manifest out and reading it back must give an equal one.
    EXPECT_EQ(BundleManifest::parse(parsed->json()), parsed);
}

// Modes are decimal: 2541 is 04755, with the set-user-id bit, and 438 is 0666, writable by
// everyone. "Huge" is valid JSON padded with 17 MiB of spaces, so its size alone is the reason to
// refuse it. The deeply nested rows must end in a refusal and not exhaust the stack. Paths have to
// be relative, without empty or ".." parts, in strictly rising order, which rules out repeats as
// well, and must not name the manifest itself.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ManifestShapeTest,
    testing::Values(ShapeRow{"Empty", ""}, ShapeRow{"NotJson", "signed, honest"}, ShapeRow{"Array", "[]"},
                    ShapeRow{"Deep", "", [] { return std::string(200000, '[') + std::string(200000, ']'); }},
                    ShapeRow{"DeepInsideFiles", "",
                             [] { return manifest(std::string(5000, '[') + std::string(5000, ']')); }},
                    ShapeRow{"Huge", "",
                             [] { return manifest(entry("a") + std::string(17 * 1024 * 1024, ' ')); }},
                    ShapeRow{"MissingSigner", R"({"files":[],"signature":")" + sig64 + R"("})"},
                    ShapeRow{"ExtraField", R"({"files":[],"signer":")" + key32 + R"(","signature":")" +
                                               sig64 + R"(","more":1})"},
                    ShapeRow{"ShortKey", manifest("", "AAAA")},
                    ShapeRow{"FilesNotArray", manifest("").replace(10, 2, "{}")},
                    ShapeRow{"EntryMissingHash", manifest(R"({"path":"a","mode":420,"size":3})")},
                    ShapeRow{"NegativeSize", manifest(entry("a", "420", "-3"))},
                    ShapeRow{"FractionalMode", manifest(entry("a", "420.5"))},
                    ShapeRow{"SetUidMode", manifest(entry("a", "2541"))},
                    ShapeRow{"WorldWritable", manifest(entry("a", "438"))},
                    ShapeRow{"UpperCaseHash", manifest(entry("a", "420", "3", std::string(64, 'A')))},
                    ShapeRow{"DotDot", manifest(entry("../a"))},
                    ShapeRow{"Absolute", manifest(entry("/etc/passwd"))},
                    ShapeRow{"EmptyComponent", manifest(entry("bin//kestrio"))},
                    ShapeRow{"ControlCharacter", manifest(entry("a\\u0001b"))},
                    ShapeRow{"ListsItself", manifest(entry("Signature.json"))},
                    ShapeRow{"Unsorted", manifest(entry("b") + "," + entry("a"))},
                    ShapeRow{"Repeated", manifest(entry("a") + "," + entry("a"))}),
    test::rowName);

} // namespace
} // namespace kestrio

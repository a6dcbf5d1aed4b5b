// The key file of the local step service: hashes only, replaced whole, shared by two writers.

#include "support/TempFolder.h"

#include "tools/stepd/KeyStore.h"

#include "KestrioCore/SignIn.h"

#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrio::test {
namespace {

using stepd::KeyStore;
using stepd::KeyStoreError;

// Pads the number with leading 'a's to 64 characters after the prefix: 7 gives 63 'a's and "7".
// All of them are lowercase hex digits, so the result has the shape of a key, and different
// numbers give different keys.
std::string keyNumbered(int n) {
    std::string digits = std::to_string(n);
    return std::string(SignIn::keyPrefix) + std::string(64 - digits.size(), 'a') + digits;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class KeyStoreFile : public testing::Test {
protected:
    TempFolder temp;
    std::filesystem::path data = temp / "data"; // made by the first record
};

TEST_F(KeyStoreFile, AcceptsExactlyTheRecordedKeysFromAFileThatHoldsOnlyTheirHashes) {
    const std::string key = keyNumbered(1);
    {
        // The inner scope destroys this store before the next one opens, so what the second
        // accepts must come from the file.
        KeyStore keys(data);
        EXPECT_FALSE(keys.accepts(key));
        EXPECT_TRUE(keys.record(SignIn::hash(key)));
        EXPECT_TRUE(keys.record(SignIn::hash(key))); // twice is once
    }
    KeyStore again(data);
    EXPECT_TRUE(again.accepts(key));
    EXPECT_FALSE(again.accepts(keyNumbered(2)));
    EXPECT_FALSE(again.accepts(key + " "));
    EXPECT_FALSE(again.accepts(SignIn::hash(key))); // the hash is not a key

    const std::string text = contents(*again.file());
    // Searching without the first three characters also finds a key that was stored without its
    // start.
    EXPECT_EQ(text.find(key.substr(3)), std::string::npos);
    EXPECT_NE(text.find(SignIn::hash(key)), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(again.file()->c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(KeyStoreFile, TwoWritersAtOnceLoseNoKey) {
    // Two stores on one folder hold separate locks, as two processes would.
    constexpr int perWriter = 40;
    KeyStore first(data);
    KeyStore second(data);
    {
        // The writers take 0 to 39 and 40 to 79. Both threads join at the end of the scope, before
        // anything is checked.
        std::jthread a([&] {
            for (int i = 0; i < perWriter; ++i)
                first.record(SignIn::hash(keyNumbered(i)));
        });
        std::jthread b([&] {
            for (int i = perWriter; i < 2 * perWriter; ++i)
                second.record(SignIn::hash(keyNumbered(i)));
        });
    }
    // The first store must also accept 40 to 79, which only the second one recorded.
    for (int i = 0; i < 2 * perWriter; ++i)
        EXPECT_TRUE(first.accepts(keyNumbered(i))) << i;
}

TEST_F(KeyStoreFile, AnUnreadableFileIsReportedAndLeftAsItWas) {
    std::filesystem::create_directories(data);
    KeyStore keys(data);
    // The temporary stream is closed at the end of the statement, so the cut-off JSON is on disk
    // before it is read.
    std::ofstream(*keys.file()) << "{\"sha256\": [\"not a hash\"";
    const std::string before = contents(*keys.file());
    // Starting afresh here would drop whatever keys the damaged file still holds.
    EXPECT_THROW(keys.record(SignIn::hash(keyNumbered(1))), KeyStoreError);
    EXPECT_THROW(keys.accepts(keyNumbered(1)), KeyStoreError);
    EXPECT_EQ(contents(*keys.file()), before);
}

TEST(KeyStoreInMemory, WithoutADataFolderKeepsKeysForItsLifeOnly) {
    KeyStore keys(std::nullopt);
    EXPECT_FALSE(keys.file());
    EXPECT_TRUE(keys.record(SignIn::hash(keyNumbered(7))));
    EXPECT_TRUE(keys.accepts(keyNumbered(7)));
    EXPECT_FALSE(keys.accepts(keyNumbered(8)));
    // A second store without a folder does not know key 7, so nothing is shared inside the
    // process.
    EXPECT_FALSE(KeyStore(std::nullopt).accepts(keyNumbered(7)));
}

} // namespace
} // namespace kestrio::test

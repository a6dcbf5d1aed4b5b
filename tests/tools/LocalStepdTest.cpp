// kestrio-stepd --plan as a real child process: the keys it accepts, the console pages that
// record them, spoken steps and the releases folder.

#include "support/RowName.h"
#include "support/SampleRequest.h"
#include "support/StepdProcess.h"
#include "support/TempFolder.h"

#include "tools/stepd/Console.h"

#include "KestrioCore/Crypto.h"
#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/SignIn.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrio::test {
namespace {

using namespace std::chrono_literals;

// The service with a data folder and a releases folder of the test's own.
class LocalStepd : public testing::Test {
protected:
    // The releases folder must exist before the child is started with its path, and the child must
    // report its port before a client can be made for it. A fatal failure here keeps the test body
    // from running, so tests may use client without a null check.
    void SetUp() override {
        std::filesystem::create_directories(releases);
        // Only the releases folder is made by the fixture; the data folder is handed over as a
        // path that nothing here creates.
        stepd = std::make_unique<StepdProcess>(
            std::vector<std::string>{"--plan", "--data", data.string(), "--releases", releases.string()});
        port = stepd->listeningPort();
        ASSERT_GT(port, 0);
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // A read that waits longer than this fails the call, so a child that hangs shows up as an
        // empty result and not as a test that never ends.
        client->set_read_timeout(30s);
    }

    // Has no slash at the end, because callers append paths that start with one. The release test
    // also expects the service to build its download links on this same address.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // A key made on the /mac page.
    std::string newKey() {
        // Every call is one more page request and so makes another key. A failed request or a page
        // without a key gives "", which callers notice because isAppKey or the status they expect
        // then fails.
        const auto page = client->Get("/mac");
        if (!page || page->status != 200)
            return "";
        // The match holds iterators into page->body, so str() has to copy the key out while the
        // page is still alive.
        std::smatch found;
        const std::regex key(std::string(SignIn::keyPrefix) + "[0-9a-f]{64}");
        return std::regex_search(page->body, found, key) ? found.str() : "";
    }

    // Returns 0 when there was no HTTP answer at all. No real status is 0, so a comparison with
    // 200 or 401 fails instead of reading a missing result.
    int keyStatus(const std::string& key) {
        const auto answer =
            client->Post("/v1/desktop/key", jsonText(Json{{"appKey", key}}), "application/json");
        return answer ? answer->status : 0;
    }

    // The result may be empty; callers assert it before they read the status or the body.
    httplib::Result step(const DesktopStepRequest& request) {
        return client->Post("/v1/desktop/step", encodeText(request), "application/json");
    }

    // The order of these members matters. The two paths are built from temp, so it comes first,
    // and since members are destroyed in reverse, the client and the process handle go before the
    // folder they depend on.
    TempFolder temp;
    std::filesystem::path data = temp / "data";
    std::filesystem::path releases = temp / "releases";
    std::unique_ptr<StepdProcess> stepd;
    int port = 0;
    std::unique_ptr<httplib::Client> client;
};

// Returns what stands before each newline. Text after the last newline is dropped: "a\nb" gives
// one line, "a", and an empty body gives none. An answer line the service forgot to end is
// therefore missing from the result.
std::vector<std::string> linesOf(const std::string& body) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(body.substr(start, end - start));
    return lines;
}

// The path and query of a console link, as the browser asks for it.
std::string target(const SignInLink& link) {
    // Cuts the scheme, host and port off. Without "/mac/link" in the URL, find gives npos and
    // substr throws, which fails the test.
    return link.url.substr(link.url.find("/mac/link"));
}

std::string tokenOf(const std::string& page) {
    std::smatch found;
    // Takes the first capture group, the hex digits alone. A page without the hidden field gives
    // "", which the caller asserts against.
    return std::regex_search(page, found, std::regex("name=\"token\" value=\"([0-9a-f]+)\"")) ? found[1].str()
                                                                                              : "";
}

// The values are joined without percent-encoding. That holds for the hex digits passed here; a
// value with "&", "+" or "%" would change the form.
std::string form(const std::string& hash, const std::string& token) {
    return "h=" + hash + "&token=" + token;
}

TEST_F(LocalStepd, AnswersStepsAndKeyChecksOnlyForRecordedKeysAndPrintsNoKey) {
    DesktopStepRequest request = sampleRequest(); // its key was never recorded
    const auto refused = step(request);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(decodeText<ApiErrorBody>(refused->body).error.code, "invalid_key");
    EXPECT_EQ(keyStatus(request.appKey), 401);

    // The same request is sent again later with only its key replaced, so the change from 401 to
    // 200 is due to the key being recorded.
    const std::string key = newKey();
    ASSERT_TRUE(isAppKey(key));
    EXPECT_EQ(keyStatus(key), 200);
    // Changes the last digit so that the key keeps its shape but was never recorded: a final 0
    // becomes 1 and any other digit becomes 0.
    EXPECT_EQ(keyStatus(key.substr(0, key.size() - 1) + (key.back() == '0' ? "1" : "0")), 401);
    request.appKey = key;
    const auto answered = step(request);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    // Only the first line is the step; speech lines may follow it. An answer without a newline
    // makes at(0) throw, which this check reports as a failure.
    EXPECT_NO_THROW(decodeText<DesktopStepResponse>(linesOf(answered->body).at(0)));

    // One line per request: the two refusals, the page, two key checks and the step.
    for (int i = 0; i < 6; ++i) {
        const auto line = stepd->nextLine();
        ASSERT_TRUE(line) << i;
        // Searches for the key without its first three characters, so a line that prints the rest
        // of the key without its start fails too.
        EXPECT_EQ(line->find(key.substr(3)), std::string::npos) << *line;
    }
}

TEST_F(LocalStepd, MacPageShowsANewKeyOnceAndNeverLetsItBeCached) {
    const auto page = client->Get("/mac");
    ASSERT_TRUE(page);
    // no-store keeps browsers from saving the page that holds the key, and DENY keeps other pages
    // from showing it in a frame.
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    const std::string first = newKey();
    const std::string second = newKey();
    // Making a second key must not replace the first; both are still accepted below.
    EXPECT_NE(first, second);
    EXPECT_EQ(keyStatus(first), 200);
    EXPECT_EQ(keyStatus(second), 200);
}

TEST_F(LocalStepd, SignInLinkShowsTheCodeAndRecordsTheHashOnlyThroughItsOwnPage) {
    // The key is part of the link object before the service hears of it. Two links are started so
    // that the token of one can be tried with the hash of the other.
    const SignInLink link = SignIn::start(base(), SignIn::label(), std::chrono::system_clock::now());
    const SignInLink other = SignIn::start(base(), SignIn::label(), std::chrono::system_clock::now());
    const auto page = client->Get(target(link));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<p class=\"code\">" + link.code + "</p>"), std::string::npos);
    EXPECT_NE(page->body.find("Connect this Mac</button>"), std::string::npos);
    const std::string token = tokenOf(page->body);
    ASSERT_FALSE(token.empty());
    // Looking at the page records nothing; only the post further down does.
    EXPECT_EQ(keyStatus(link.key), 401);

    const char* formType = "application/x-www-form-urlencoded";
    // A post from elsewhere has no token of this console's, or one made for another link's page.
    for (const auto& forged :
         {form(SignIn::hash(link.key), ""), form(SignIn::hash(link.key), std::string(64, 'a')),
          form(SignIn::hash(other.key), token)}) {
        // None of these refusals may use up the token: the third one carries the real token with
        // the wrong hash, and the same token still has to work for its own link below.
        const auto refused = client->Post("/mac/link", forged, formType);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << forged;
    }
    // The hash of this link was posted with a real token of another page, and must not have been
    // recorded by that.
    EXPECT_EQ(keyStatus(other.key), 401);

    // The browser posts the hash and not the key, yet the key itself is accepted afterwards.
    const auto connected = client->Post("/mac/link", form(SignIn::hash(link.key), token), formType);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->status, 200);
    EXPECT_NE(connected->body.find("This Mac is connected"), std::string::npos);
    EXPECT_EQ(keyStatus(link.key), 200);
    // A token is good for one post.
    const auto again = client->Post("/mac/link", form(SignIn::hash(link.key), token), formType);
    ASSERT_TRUE(again);
    // The post is the same as the one that worked, so the refusal can only come from the token
    // being spent.
    EXPECT_EQ(again->status, 403);

    std::ifstream file(data / "app-keys.json");
    // The extra parentheses keep this from being read as a function declaration. If the file is
    // missing the text is empty, and the search for the hash fails.
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find(SignIn::hash(link.key)), std::string::npos);
    EXPECT_EQ(stored.find(link.key.substr(3)), std::string::npos);
}

struct LinkRow : NamedRow {
    std::string query; // after "/mac/link?"
};

// Inherits the whole fixture, so each row starts a service of its own and no row sees what another
// one did.
class LocalStepdBadLink : public LocalStepd, public testing::WithParamInterface<LinkRow> {};

TEST_P(LocalStepdBadLink, IsRefusedWithAPageSayingSo) {
    const auto page = client->Get("/mac/link?" + GetParam().query);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 400);
    // A page without a token gives the browser nothing it could post to record a hash.
    EXPECT_EQ(page->body.find("name=\"token\""), std::string::npos);
}

// A hash of the accepted shape. The rows that use it differ elsewhere: a second h, a "z" in c, or
// no n.
const std::string goodHash(64, 'b');

INSTANTIATE_TEST_SUITE_P(
    Links, LocalStepdBadLink,
    testing::Values(LinkRow{"NoHash", "c=abcd&n=x&t=1"},
                    LinkRow{"UpperCaseHash", "h=" + std::string(64, 'B') + "&c=abcd&n=x&t=1"},
                    LinkRow{"ShortHash", "h=" + std::string(63, 'b') + "&c=abcd&n=x&t=1"},
                    LinkRow{"TwoHashes", "h=" + goodHash + "&h=" + std::string(64, 'c') + "&c=abcd&n=x"},
                    LinkRow{"TailNotHex", "h=" + goodHash + "&c=abcz&n=x&t=1"},
                    LinkRow{"NoLabel", "h=" + goodHash + "&c=abcd&t=1"}),
    rowName);

struct LabelRow : NamedRow {
    std::string label;
};

class LocalStepdHostileLabel : public LocalStepd, public testing::WithParamInterface<LabelRow> {};

TEST_P(LocalStepdHostileLabel, IsShownAsText) {
    const std::string& label = GetParam().label;
    const SignInLink link = SignIn::start(base(), label, std::chrono::system_clock::now());
    const auto page = client->Get(target(link));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    // The plain label must be absent and the escaped one present. A row therefore needs at least
    // one character that htmlEscaped changes, or the two checks contradict each other.
    EXPECT_EQ(page->body.find(label), std::string::npos);
    EXPECT_NE(page->body.find(stepd::htmlEscaped(label)), std::string::npos);
    // This and the next check look at the whole page, so they also hold the page's own markup to
    // having no script or image element.
    EXPECT_EQ(page->body.find("<script"), std::string::npos);
    EXPECT_EQ(page->body.find("<img"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Labels, LocalStepdHostileLabel,
                         testing::Values(LabelRow{"ScriptTag", "<script>alert(1)</script>"},
                                         LabelRow{"AttributeBreak", "x\"><img src=x onerror=alert(1)>"},
                                         LabelRow{"SingleQuote", "x' autofocus onfocus='alert(1)"},
                                         LabelRow{"Entity", "Tom &amp; Jerry"}),
                         rowName);

struct SpeechRow : NamedRow {
    std::vector<std::string> features;
    std::optional<std::string> language;
    std::string contentType;
    std::string lineKinds; // the key of every line after the step: p pcm, e speechEnd, s speech
};

class LocalStepdSpeech : public LocalStepd, public testing::WithParamInterface<SpeechRow> {};

TEST_P(LocalStepdSpeech, FollowsTheStepWithTheLinesTheRequestAsksFor) {
    const SpeechRow& row = GetParam();
    DesktopStepRequest request = sampleRequest();
    // The key must be a recorded one, or the answer is 401 and has no lines to look at.
    request.appKey = newKey();
    request.features = row.features;
    request.speechLanguage = row.language;
    const auto answer = step(request);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), row.contentType);
    const auto lines = linesOf(answer->body);
    ASSERT_FALSE(lines.empty());
    EXPECT_NO_THROW(decodeText<DesktopStepResponse>(lines[0]));

    std::string kinds;
    std::size_t sampleBytes = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Json line = parseJson(lines[i]);
        // One key per line lets a single letter stand for the line.
        ASSERT_EQ(line.size(), 1u) << lines[i];
        const std::string key = line.begin().key();
        if (key == "pcm") {
            const auto chunk = Crypto::base64Decode(line["pcm"].get<std::string>());
            ASSERT_TRUE(chunk);
            sampleBytes += chunk->size();
            // A run of pcm lines adds one "p" however long it is, so "pe" fits any number of
            // chunks. A chunk after the end line would give "pep" and fail.
            if (kinds.empty() || kinds.back() != 'p')
                kinds += 'p';
        } else if (key == "speechEnd") {
            kinds += 'e';
        } else if (key == "speech") {
            const auto wav = Crypto::base64Decode(line["speech"]["audio"].get<std::string>());
            ASSERT_TRUE(wav);
            // 44 bytes is the size of a plain WAV header, so there has to be sound after it.
            ASSERT_GT(wav->size(), 44u);
            EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
            // The sample rate is stored from byte 24 on, lowest byte first. 24000 is 0x5DC0, so
            // the bytes are 0xC0, 0x5D and 0: 192 + 93 * 256 = 24000.
            EXPECT_EQ((*wav)[24] | (*wav)[25] << 8 | (*wav)[26] << 16, 24'000);
            kinds += 's';
        } else {
            // An unknown key becomes a letter that no row expects, so it fails the comparison
            // below.
            kinds += '?';
        }
    }
    EXPECT_EQ(kinds, row.lineKinds);
    // More than three lines means the step, at least two chunks and the end. 24000 / 4 * 2 is
    // 12000 bytes, a quarter of a second of 16-bit mono sound.
    if (row.lineKinds == "pe") {
        // Streamed in chunks, each whole samples; together more than a short word at 24 kHz.
        EXPECT_GT(lines.size(), 3u);
        EXPECT_EQ(sampleBytes % 2, 0u);
        EXPECT_GT(sampleBytes, 24'000u / 4 * 2);
    }
}

// The content type follows what is sent, not what was asked for: the "yo" row asks for both speech
// features and still gets the bare step as JSON, without an error.
INSTANTIATE_TEST_SUITE_P(
    Requests, LocalStepdSpeech,
    testing::Values(
        SpeechRow{"Streamed", {"answer", "speech", "speech-stream"}, "en-US", "text/event-stream", "pe"},
        SpeechRow{"WholeFile", {"answer", "speech"}, "en-GB", "text/event-stream", "s"},
        SpeechRow{
            "NoVoiceForTheLanguage", {"answer", "speech", "speech-stream"}, "yo", "application/json", ""},
        SpeechRow{"NotAskedFor", {"answer"}, std::nullopt, "application/json", ""}),
    rowName);

TEST_F(LocalStepd, OffersTheNewestReleaseOfItsFolderOnItsOwnAddress) {
    const auto empty = client->Get("/v1/desktop/latest");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);

    // Versions compare by number: as text "1.9.9" would come after "1.10.0". The other names have
    // two parts, a leading zero, another ending or a small k, and must be passed over. The files
    // appear after the service has answered 204, so it has to look at the folder again. Each file
    // holds its own name, which the download check reads back.
    for (const char* name : {"Kestrio-1.9.9.zip", "Kestrio-1.10.0.zip", "Kestrio-2.0.zip",
                             "Kestrio-01.2.3.zip", "Kestrio-3.0.0.tar", "kestrio-4.0.0.zip"})
        std::ofstream(releases / name) << name;
    // A folder with the highest version of all, which must not be offered because it is no file.
    std::filesystem::create_directory(releases / "Kestrio-9.9.9.zip");

    const auto latest = client->Get("/v1/desktop/latest");
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->status, 200);
    const Json release = parseJson(latest->body);
    EXPECT_EQ(release["version"], "1.10.0");
    EXPECT_EQ(release["url"], base() + "/releases/Kestrio-1.10.0.zip");

    const auto download = client->Get("/releases/Kestrio-1.10.0.zip");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_EQ(download->body, "Kestrio-1.10.0.zip");
    // What is not offered is not served by its name either. "%2F" is an encoded slash, so the
    // third path would lead out of the releases folder to the key file.
    for (const char* elsewhere : {"/releases/Kestrio-9.9.9.zip", "/releases/Kestrio-2.0.zip",
                                  "/releases/..%2Fdata%2Fapp-keys.json", "/releases/Kestrio-3.0.0.tar"}) {
        const auto refused = client->Get(elsewhere);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404) << elsewhere;
    }
}

TEST(LocalStepdPair, TwoServicesOnOneDataFolderAcceptEachOthersKeys) {
    TempFolder temp;
    const std::string data = (temp / "data").string();
    // Both processes run before any key is made, so each has to notice keys that the other records
    // later.
    StepdProcess first({"--plan", "--data", data});
    StepdProcess second({"--plan", "--data", data});
    const int ports[2] = {first.listeningPort(), second.listeningPort()};
    ASSERT_GT(ports[0], 0);
    ASSERT_GT(ports[1], 0);

    constexpr int perService = 15;
    std::vector<std::string> keys[2];
    // Compiled before the threads start: libstdc++'s regex compiler fills the locale's shared
    // narrowing cache without a lock.
    const std::regex key(std::string(SignIn::keyPrefix) + "[0-9a-f]{64}");
    // httplib parses answers with regexes held in function statics of a library ThreadSanitizer
    // does not see into, so a second thread skipping their set-up looks like a race. One answer
    // parsed here first sets them up before either thread exists.
    ASSERT_TRUE(httplib::Client("127.0.0.1", ports[0]).Get("/"));
    {
        // The threads are joined when this block ends, so the keys are read only after both are
        // finished. Each thread appends to its own keys[s] and takes s by value, since the loop
        // variable is gone by the time it may run.
        std::vector<std::jthread> makers;
        for (int s = 0; s < 2; ++s)
            makers.emplace_back([&, s] {
                httplib::Client client("127.0.0.1", ports[s]);
                for (int i = 0; i < perService; ++i) {
                    const auto page = client.Get("/mac");
                    std::smatch found;
                    if (page && std::regex_search(page->body, found, key))
                        keys[s].push_back(found.str());
                }
            });
    }
    // A request that failed leaves its key out, so a short list shows it.
    ASSERT_EQ(keys[0].size(), std::size_t{perService});
    ASSERT_EQ(keys[1].size(), std::size_t{perService});
    for (int s = 0; s < 2; ++s) {
        // With s = 0 the keys of the first service are checked at the second, and with s = 1 the
        // other way round.
        httplib::Client other("127.0.0.1", ports[1 - s]);
        for (const auto& key : keys[s]) {
            const auto answer =
                other.Post("/v1/desktop/key", jsonText(Json{{"appKey", key}}), "application/json");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
        }
    }
}

} // namespace
} // namespace kestrio::test

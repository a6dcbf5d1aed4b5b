// The setup model against the real parts: the session's Secret Service, a step service on
// loopback, a settings file and an autostart folder, with the sign-in's clock run fast.

#include "Kestrio/Hotkey/Hotkey.h"
#include "Kestrio/Platform/Linux/HotKeysX11.h"
#include "Kestrio/SetupWindow/SetupTexts.h"
#include "KestrioCore/Blocklist.h"
#include "OtherXClient.h"
#include "SetupFixture.h"
#include "support/RowName.h"

#include <X11/keysym.h>

#include <fstream>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;
using test::SetupTest;
namespace fs = std::filesystem;

// The length is passed explicitly because a string_view need not end in a NUL, so the data pointer
// alone could be read past its end.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One case of the paste table. The rows fill it by position and leave off trailing fields, so the
// order of the members matters: a row that stops after its note expects nothing stored and a
// reachable service.
struct PasteRow : test::NamedRow {
    QString input;
    std::optional<test::Reply> reply; // nothing: no request may be sent
    std::optional<std::string> note;
    bool stored = false;
    bool unreachable = false; // the API base is a port nobody listens on
};

// Deriving from SetupTest gives each row its own settings file and step service and an emptied
// keyring, so a key stored by one row cannot satisfy the next.
class PastedKey : public SetupTest, public testing::WithParamInterface<PasteRow> {};

TEST_P(PastedKey, IsTrimmedCheckedAndStoredOrGetsItsNote) {
    const PasteRow& row = GetParam();
    // Replaces the address SetUp stored, and has to happen before the key is saved.
    if (row.unreachable)
        defaults.set(Settings::Key::apiBase, "http://127.0.0.1:1");
    if (row.reply)
        server.reply(*row.reply);
    SetupModel model(services());
    model.setKeyInput(row.input);
    model.saveKey();
    // The verdict on a checked key comes back through the event loop, so the results are read only
    // once checking() is false.
    ASSERT_TRUE(test::runEventsUntil([&] { return !model.checking(); }));

    // A row without a note expects no note at all, which is different from an empty one.
    EXPECT_EQ(model.keyNote(), row.note ? std::optional(qs(*row.note)) : std::nullopt);
    if (row.stored) {
        // The key must be in both places: the model shows it now, the keyring returns it at the
        // next start.
        EXPECT_EQ(model.appKey(), test::validKey());
        EXPECT_EQ(Keychain::appKey(), test::validKey());
        EXPECT_TRUE(model.keyInput().isEmpty());
        // Also proves a single check was made: the row's two leading spaces and trailing CR LF are
        // gone and the list holds exactly one key.
        EXPECT_EQ(checkedKeys(), std::vector{test::validKey()}) << "the trimmed key is the one checked";
    } else {
        EXPECT_EQ(model.appKey(), std::nullopt);
        EXPECT_EQ(Keychain::appKey(), std::nullopt);
        EXPECT_EQ(model.keyInput(), row.input) << "the field keeps its text";
    }
    // Covers the rows refused before any request. It holds for the unreachable row too, whose
    // request goes to another port and so never arrives at this server.
    if (!row.reply) {
        EXPECT_TRUE(server.received().empty()) << "an invalid key went to the service";
    }
}

const std::string notAKey = SetupTexts::notAnAppKey();

// Each malformed row breaks the key in one way. With 64 capital A's the length is right and only
// the case is wrong; the NUL goes in at index 10 of an otherwise valid key; the two bad bytes
// become replacement characters when decoded, ahead of a valid key. The unreachable row spells out
// stored as false only to get to the last field.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PastedKey,
    testing::Values(
        PasteRow{{"validWithLineBreaks"}, "  " + qs(test::validKey()) + "\r\n", test::accepted(), {}, true},
        PasteRow{{"upperCaseDigits"}, qs(std::string(SignIn::keyPrefix) + std::string(64, 'A')), {}, notAKey},
        PasteRow{{"megabytes"}, QString(2 * 1024 * 1024, QLatin1Char('a')), {}, notAKey},
        PasteRow{{"nulInside"}, qs(test::validKey()).insert(10, QChar(0)), {}, notAKey},
        PasteRow{{"invalidUtf8"}, QString::fromUtf8("\xff\xfe" + test::validKey()), {}, notAKey},
        PasteRow{{"unknownToTheService"},
                 qs(test::validKey()),
                 test::unknownKey(),
                 std::string(SetupTexts::keyUnknown)},
        PasteRow{{"serverFails"},
                 qs(test::validKey()),
                 test::Reply{.status = 500},
                 std::string(SetupTexts::serverUnreachable)},
        PasteRow{{"serverUnreachable"},
                 qs(test::validKey()),
                 {},
                 std::string(SetupTexts::serverUnreachable),
                 false,
                 true}),
    test::rowName);

// The key states seen in these tests are 1 while the keyring is read, 2 with a key, 3 during a
// sign-in and 4 when there is no key and the sign-in is offered.
TEST_F(SetupTest, RemovingTheKeyShowsSignInAgainAndKeepsTheNote) {
    Keychain::save(test::validKey('b'));
    SetupModel model(services());
    bool loaded = false;
    model.loadKey([&] { loaded = true; });
    // No events have run since loadKey, so its answer cannot have been delivered yet.
    EXPECT_EQ(model.keyState(), 1);
    ASSERT_TRUE(test::runEventsUntil([&] { return loaded; }));
    EXPECT_EQ(model.keyState(), 2);
    // The last four characters of the key, here four of its 64 b's.
    EXPECT_EQ(model.savedKeyEnding(), "bbbb");
    // The permissions are known by then too: the app shell decides on ready() at that moment.
    EXPECT_TRUE(model.ready());

    // Text that is no key leaves a note while a key is still saved; removing that key must clear
    // neither the note nor the field.
    model.setKeyInput(QStringLiteral("nonsense"));
    model.saveKey();
    model.removeKey();
    // The state changes at once, without waiting for the keyring to finish the removal.
    EXPECT_EQ(model.keyState(), 4);
    EXPECT_EQ(model.keyNote(), qs(notAKey));
    EXPECT_EQ(model.keyInput(), QStringLiteral("nonsense"));
    // The removal is queued after any earlier keyring call; a read made after it sees no key.
    bool reread = false;
    model.loadKey([&] { reread = true; });
    ASSERT_TRUE(test::runEventsUntil([&] { return reread; }));
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
}

// A keyring that takes its time (a locked one waits for the password): the form works meanwhile.
TEST_F(SetupTest, ASlowKeyringLeavesTheWindowUsableThenShowsNoKey) {
    // Atomic because the reader below spins on it in another thread while the test goes on. Were
    // the read made on the test's thread, loadKey would never return.
    std::atomic<bool> answer{false};
    SetupServices slow = services();
    slow.readKey = [&]() -> std::optional<std::string> {
        while (!answer.load())
            std::this_thread::sleep_for(5ms);
        return std::nullopt;
    };
    SetupModel model(std::move(slow));
    bool loaded = false;
    model.loadKey([&] { loaded = true; });
    // Edited while the read is still blocked, and stored without running any events.
    model.setBlocklistText(QStringLiteral("org.example.Secret"));
    EXPECT_EQ(model.keyState(), 1);
    EXPECT_EQ(Settings::blocklist(defaults), std::vector<std::string>{"org.example.Secret"});
    // Must come before the wait, since the read cannot finish until this is set.
    answer = true;
    ASSERT_TRUE(test::runEventsUntil([&] { return loaded; }));
    EXPECT_EQ(model.keyState(), 4);
}

// Neither a 401 nor a 503 ends the sign-in; it goes on to the next check. Each check follows a
// two-second wait on the test clock, so the third one comes at 3 × 2 = 6 seconds.
TEST_F(SetupTest, ASignInAcceptedOnTheThirdCheckStoresTheKeyAfterSixSeconds) {
    server.reply(test::unknownKey());
    server.reply(test::Reply{.status = 503});
    server.reply(test::accepted());
    SetupModel model(services());
    loaded(model);
    int fronts = 0;
    model.onFront = [&] { ++fronts; };
    // Leaves a note behind for the sign-in to clear.
    model.setKeyInput(QStringLiteral("not a key"));
    model.saveKey();
    ASSERT_TRUE(model.keyNote()); // cleared by the sign-in
    model.signIn();
    ASSERT_TRUE(model.signingIn());
    // Copied, because signingIn() is empty once the key is accepted and the link is still compared
    // after that.
    const SignInLink link = *model.signingIn();
    EXPECT_EQ(model.keyState(), 3);
    EXPECT_EQ(model.keyNote(), std::nullopt);
    EXPECT_EQ(opened, std::vector{link.url});

    ASSERT_TRUE(test::runEventsUntil([&] { return model.appKey().has_value(); }));
    EXPECT_EQ(model.appKey(), link.key);
    EXPECT_EQ(Keychain::appKey(), link.key) << "stored before it was made current";
    EXPECT_EQ(clock->elapsed(), 6s);
    // The key is made before the service knows it: all three checks ask about the one in the link.
    EXPECT_EQ(checkedKeys(), std::vector(3, link.key));
    EXPECT_EQ(model.signingIn(), std::nullopt);
    EXPECT_EQ(model.keyState(), 2);
    EXPECT_EQ(fronts, 1);
    EXPECT_EQ(model.keyNote(), std::nullopt);

    model.reopenSignIn(); // nothing runs: nothing opens
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(SetupTest, ASignInNeverAcceptedTimesOutAfterTenMinutes) {
    // One refusal for each check: 600 seconds at one check every two seconds makes 300.
    for (int i = 0; i < 300; ++i)
        server.reply(test::unknownKey());
    SetupModel model(services());
    model.signIn();
    const std::string key = model.signingIn()->key;
    model.reopenSignIn();
    EXPECT_EQ(opened, std::vector(2, model.signingIn()->url)) << "the same link, so the same key and code";
    // The ten minutes pass on the test clock, but 300 loopback requests take real time, hence the
    // longer bound.
    ASSERT_TRUE(test::runEventsUntil([&] { return model.keyNote().has_value(); }, 60s));
    EXPECT_EQ(model.keyNote(), qs(SetupTexts::signInTimedOut));
    EXPECT_EQ(model.signingIn(), std::nullopt);
    EXPECT_EQ(clock->elapsed(), 600s);
    EXPECT_EQ(checkedKeys(), std::vector(300, key)) << "a check every two seconds";
    EXPECT_EQ(model.appKey(), std::nullopt);
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
}

TEST_F(SetupTest, ASecondSignInEndsTheFirstSilentlyAndShowsTheNewCode) {
    // Held before either sign-in starts, so both flows stop in their first wait and neither gets
    // as far as a request.
    clock->hold();
    SetupModel model(services());
    loaded(model);
    model.signIn();
    const SignInLink first = *model.signingIn();
    // The first flow has to be inside its wait before the second sign-in starts; otherwise this
    // would not show that a waiting flow is ended.
    ASSERT_TRUE(test::runEventsUntil([&] { return clock->held() == 1; }));
    model.signIn();
    const SignInLink second = *model.signingIn();
    EXPECT_NE(second.key, first.key);
    EXPECT_NE(second.url, first.url);
    EXPECT_EQ(opened, (std::vector{first.url, second.url}));
    // The first flow's held wait ended with its stop; the second is waiting now.
    ASSERT_TRUE(test::runEventsUntil([&] { return clock->held() == 2; }));
    model.cancelSignIn();
    EXPECT_EQ(model.signingIn(), std::nullopt);
    EXPECT_EQ(model.keyState(), 4);
    // Gives a late callback from either ended flow the chance to set a note before the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.keyNote(), std::nullopt);
    EXPECT_TRUE(server.received().empty()) << "a cancelled sign-in went on checking";
}

TEST_F(SetupTest, ACancelDuringACheckDropsItsLateAnswer) {
    test::Gate answer;
    // The gate keeps back the whole reply, so the check is still under way when the sign-in is
    // cancelled.
    server.reply(test::Reply{.status = 200, .body = {test::Piece{"{}"}}, .beforeHead = &answer});
    SetupModel model(services());
    model.signIn();
    ASSERT_TRUE(server.waitForRequests(1, 20));
    model.cancelSignIn();
    ASSERT_TRUE(server.waitForAbandoned(1, 20)) << "the check was not stopped";
    // Opened only after the client has dropped the request, so the acceptance comes too late to
    // count.
    answer.open();
    // Several rounds, so that an answer queued by mistake would be delivered before the checks.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(model.appKey(), std::nullopt);
    EXPECT_EQ(model.signingIn(), std::nullopt);
    EXPECT_EQ(model.keyNote(), std::nullopt);
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
}

TEST_F(SetupTest, AConsoleAddressThatIsNoUrlGivesANoteInsteadOfASignIn) {
    defaults.set(Settings::Key::consoleBase, "console with spaces");
    SetupModel model(services());
    model.signIn();
    EXPECT_EQ(model.keyNote(), qs(SetupTexts::consoleInvalid));
    EXPECT_EQ(model.signingIn(), std::nullopt);
    EXPECT_TRUE(opened.empty());
}

TEST_F(SetupTest, TheBlocklistIsStoredOnEveryEdit) {
    SetupModel model(services());
    // With nothing stored the editor shows the default ids, one to a line and with no line break
    // at the end.
    EXPECT_EQ(model.blocklist().toStdString(), [] {
        std::string joined;
        for (std::string_view id : Blocklist::defaults)
            joined += (joined.empty() ? "" : "\n") + std::string(id);
        return joined;
    }());
    // The line break at the end adds no empty entry.
    model.setBlocklistText(QStringLiteral("org.example.One\n"));
    EXPECT_EQ(Settings::blocklist(defaults), std::vector<std::string>{"org.example.One"});
    model.setBlocklistText(QStringLiteral("org.example.One\n  org.example.Two "));
    EXPECT_EQ(Settings::blocklist(defaults), Blocklist::parse("org.example.One\n  org.example.Two "));
    model.setBlocklistText({});
    EXPECT_EQ(Settings::blocklist(defaults), Blocklist::parse(""));
}

TEST_F(SetupTest, TheLoginSwitchShowsWhatTheAutostartEntryReallyIs) {
    SetupModel model(services());
    model.setLaunchAtLogin(true);
    EXPECT_TRUE(model.launchAtLogin());
    // The switch shows on at once, but the entry is written later, so the file is waited for.
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return fs::exists(folder / "config/autostart/com.kestrio.SetupTest.desktop"); }));
    // A second model reads it back.
    SetupModel again(services());
    ASSERT_TRUE(test::runEventsUntil([&] { return again.launchAtLogin(); }));

    // An autostart folder that cannot be written: the switch goes back.
    SetupServices blocked = services();
    // The temporary stream closes at the end of the statement. A plain file now stands where the
    // config folder should be, so no autostart folder can be made below it.
    std::ofstream(folder / "file") << "not a folder";
    blocked.loginItem = LoginItem("com.kestrio.SetupTest", "/usr/bin/kestrio", folder / "file");
    SetupModel refused(std::move(blocked));
    refused.setLaunchAtLogin(true);
    // The switch first shows what was asked for and goes back only when the failed write is
    // reported.
    EXPECT_TRUE(refused.launchAtLogin());
    ASSERT_TRUE(test::runEventsUntil([&] { return !refused.launchAtLogin(); }));
}

TEST_F(SetupTest, SwitchesAreStoredAndTheOrbIsTold) {
    SetupModel model(services());
    std::vector<bool> told;
    model.onOrb = [&](bool on) { told.push_back(on); };
    model.setShowOrb(false);
    model.setReadAloud(false);
    model.setRecordGuides(true);
    // One entry: the other two switches must not call onOrb.
    EXPECT_EQ(told, std::vector{false});
    EXPECT_FALSE(Settings::showOrb(defaults));
    EXPECT_FALSE(Settings::readAloud(defaults));
    EXPECT_TRUE(Settings::recordGuides(defaults));
}

// The shortcut picker against real key grabs: another X client holds Ctrl+Space.
TEST_F(SetupTest, AShortcutAnotherAppHoldsGivesTheNoteAndThePickerJumpsBack) {
    test::OtherClient other;
    ASSERT_TRUE(other.connection) << "no X display";
    Hotkey hotkey([] {}, std::make_shared<HotKeysX11>());
    // X gives a key with its modifiers to one client at a time, so this grab has to be in place
    // before the model tries the same one.
    ASSERT_TRUE(other.grab(XK_space, XCB_MOD_MASK_CONTROL));
    SetupModel model(services());
    // Nothing is stored yet, so the default shortcut is registered; the other client does not hold
    // it.
    model.showRegistration(hotkey.registerStored(defaults));
    EXPECT_EQ(model.shortcut(), Shortcut::optionSpace);
    model.onShortcut = [&](Shortcut shortcut) { return hotkey.registerShortcut(shortcut); };
    std::vector<Shortcut> shown;
    QObject::connect(&model, &SetupModel::shortcutChanged, [&] { shown.push_back(model.shortcut()); });

    model.setShortcut(Shortcut::controlSpace);
    EXPECT_EQ(model.shortcutNote(), qs("Another app already uses Ctrl+Space. Pick a different one."));
    // The picker is told twice: first of the pick, then of the return to the shortcut still in
    // force.
    EXPECT_EQ(shown, (std::vector{Shortcut::controlSpace, Shortcut::optionSpace}));
    // A refused pick is not stored, so the next start does not try it again.
    EXPECT_EQ(Settings::chosenShortcut(defaults), std::nullopt);

    // A pick that succeeds clears the earlier note and is the first to be stored.
    model.setShortcut(Shortcut::controlOptionA);
    EXPECT_EQ(model.shortcutNote(), std::nullopt);
    EXPECT_EQ(model.shortcut(), Shortcut::controlOptionA);
    EXPECT_EQ(Settings::chosenShortcut(defaults), Shortcut::controlOptionA);
    other.ungrab(XK_space, XCB_MOD_MASK_CONTROL);
}

// On a bus that can start no Secret Service the key is read as none, promptly.
TEST(SetupWithoutSecretService, TheKeySectionGoesFromReadingToSignIn) {
    // The parts are built by hand because SetupTest's SetUp begins by emptying the Secret Service,
    // which this bus does not have.
    test::qtApp();
    test::TempFolder folder;
    DefaultsFile defaults(folder / "settings.json");
    // readKey stays the session's own, so the real keyring call is what has to come back without a
    // key.
    SetupServices services = SetupServices::session();
    services.defaults = &defaults;
    services.loginItem = LoginItem("com.kestrio.SetupTest", "/usr/bin/kestrio", folder / "config");
    SetupModel model(std::move(services));
    bool loaded = false;
    model.loadKey([&] { loaded = true; });
    EXPECT_EQ(model.keyState(), 1);
    ASSERT_TRUE(test::runEventsUntil([&] { return loaded; }, 60s));
    EXPECT_EQ(model.keyState(), 4);
}

} // namespace
} // namespace kestrio

// The setup window on a real X server, driven the way a person does it: xdotool clicks and keys
// through the server. Pictures of the key section's states go to $KESTRIO_ARTIFACTS (else a
// folder under the test's temporary folder).

#include "Artifacts.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/SetupWindow/PermissionRow.h"
#include "Kestrio/SetupWindow/SetupTexts.h"
#include "Kestrio/SetupWindow/SetupWindow.h"
#include "RunProgram.h"
#include "SetupFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdlib>
#include <iostream>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return test::runProgram(std::move(arguments)).has_value();
}

// A click through the X server at the middle of `widget`.
bool click(const QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
}

void setAccessibilityBus(bool on) {
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(on));
    QDBusConnection::sessionBus().call(set);
}

class SetupWindowTest : public test::SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        SetupServices given = services();
        given.readKey = [this]() -> std::optional<std::string> {
            std::unique_lock lock(keyMutex);
            keyAnswered.wait(lock, [&] { return keyMayAnswer; });
            return std::nullopt;
        };
        SetupViewOptions options;
        options.version = "1.4.2";
        options.recordsRoot = [this] { return folder / "data/Kestrio/records"; };
        options.showFolder = [this](const std::filesystem::path& shown) { shownFolders.push_back(shown); };
        window.emplace(std::move(given), std::move(options));
    }
    void TearDown() override {
        answerKey();
        window.reset();
        SetupTest::TearDown();
    }

    void answerKey() {
        {
            std::lock_guard lock(keyMutex);
            keyMayAnswer = true;
        }
        keyAnswered.notify_all();
    }

    // Shown, painted and taking the keyboard.
    bool onScreen() {
        return test::runEventsUntil([&] {
            QDialog* dialog = window->window();
            return dialog && dialog->isVisible() && dialog->windowHandle()->isExposed() &&
                   dialog->isActiveWindow();
        });
    }

    // Waits for the last paint to reach the server, then saves the window's part of the screen.
    void picture(const std::string& name) {
        bool painted = false;
        QTimer::singleShot(150ms, [&] { painted = true; });
        ASSERT_TRUE(test::runEventsUntil([&] { return painted; }));
        QDialog* dialog = window->window();
        const QRect frame = dialog->geometry();
        const QImage shot =
            dialog->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        const std::filesystem::path file = test::artifactFolder() / name;
        ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
        std::cout << "setup window picture: " << file.string() << "\n";
        RecordProperty(name, file.string());
    }

    SetupView& view() { return *window->view(); }

    // The clicks and keys reach the window through its event loop: it runs while this waits.
    bool requests(std::size_t count) {
        return test::runEventsUntil([&] { return server.received().size() >= count; });
    }

    std::mutex keyMutex;
    std::condition_variable keyAnswered;
    bool keyMayAnswer = false;
    std::vector<std::filesystem::path> shownFolders;
    std::optional<SetupWindow> window;
};

TEST_F(SetupWindowTest, ThePersonGoesThroughEveryKeyStateWithClicksAndKeys) {
    SetupModel& model = window->model();
    model.loadKey();
    window->show();
    ASSERT_TRUE(onScreen());
    EXPECT_EQ(window->window()->size(), QSize(SetupView::width, SetupView::height));
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("Kestrio"));
    EXPECT_EQ(view().shownKeyState(), 1);
    picture("setup-1-reading-key.png");

    answerKey();
    ASSERT_TRUE(test::runEventsUntil([&] { return view().shownKeyState() == 4; }));
    EXPECT_FALSE(view().keyField()->isVisible()) << "the paste box starts closed";
    picture("setup-4-sign-in.png");

    // Open the paste box and type a key with a typing slip first.
    ASSERT_TRUE(click(view().pasteDisclosure()));
    ASSERT_TRUE(test::runEventsUntil([&] { return view().keyField()->hasFocus(); }));
    EXPECT_FALSE(view().saveKeyButton()->isEnabled()) << "nothing typed yet";
    ASSERT_TRUE(xdotool({"type", "--delay", "2", "ktr-oops"}));
    ASSERT_TRUE(test::runEventsUntil([&] { return view().saveKeyButton()->isEnabled(); }));
    ASSERT_TRUE(click(view().saveKeyButton()));
    ASSERT_TRUE(test::runEventsUntil([&] { return model.keyNote().has_value(); }));
    EXPECT_EQ(model.keyNote(), qs(SetupTexts::notAnAppKey()));
    EXPECT_TRUE(view().keyNote()->isVisible());
    EXPECT_TRUE(view().keyField()->hasFocus())
        << "the click took the keyboard from the key field: "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
        << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    picture("setup-4-key-note.png");

    // The real key, saved with Return, against a service that answers only when told.
    ASSERT_TRUE(xdotool({"key", "ctrl+a", "BackSpace"}));
    test::Gate answer;
    server.reply(test::Reply{.status = 200, .body = {test::Piece{"{}"}}, .beforeHead = &answer});
    server.reply(test::Reply{.status = 200, .body = {test::Piece{"{}"}}, .beforeHead = &answer});
    ASSERT_TRUE(xdotool({"type", "--delay", "1", test::validKey()}));
    ASSERT_TRUE(test::runEventsUntil([&] { return model.keyInput() == qs(test::validKey()); }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(requests(1));
    ASSERT_TRUE(test::runEventsUntil([&] { return model.checking(); }));
    EXPECT_EQ(view().saveKeyButton()->text(), qs(SetupTexts::checking));
    EXPECT_FALSE(view().saveKeyButton()->isEnabled());
    // Return still saves while the button is disabled, and does not reach the sign-in button.
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(requests(2));
    EXPECT_EQ(model.signingIn(), std::nullopt) << "Return in the key field went to the sign-in button";
    answer.open();
    ASSERT_TRUE(test::runEventsUntil([&] { return view().shownKeyState() == 2 && !model.checking(); }));
    // The second save may still be replacing the first in the keyring.
    EXPECT_TRUE(test::runEventsUntil([&] { return Keychain::appKey() == test::validKey(); }));
    picture("setup-2-key-saved.png");

    // Remove the key, then sign in with Return (the default button).
    QWidget* remove = window->window()->findChild<QPushButton*>(QStringLiteral("removeKeyButton"));
    ASSERT_TRUE(click(remove));
    ASSERT_TRUE(test::runEventsUntil([&] { return view().shownKeyState() == 4; }));
    EXPECT_TRUE(view().signInButton()->isDefault());
    clock->hold();
    ASSERT_TRUE(click(view().signInButton()));
    ASSERT_TRUE(test::runEventsUntil([&] { return view().shownKeyState() == 3; }));
    const SignInLink link = *model.signingIn();
    QLabel* code = nullptr;
    for (QLabel* label : window->window()->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(qs(link.code)))
            code = label;
    EXPECT_NE(code, nullptr) << "the code " << link.code << " is not shown";
    picture("setup-3-signing-in.png");

    // Closing hides the window and the sign-in goes on; the next show is the same window.
    QDialog* first = window->window();
    first->close();
    ASSERT_TRUE(test::runEventsUntil([&] { return !first->isVisible(); }));
    ASSERT_TRUE(model.signingIn());
    server.reply(test::accepted());
    clock->release();
    ASSERT_TRUE(test::runEventsUntil([&] { return model.appKey() == link.key; }));
    // Acceptance brings the window back to the front.
    ASSERT_TRUE(onScreen());
    EXPECT_EQ(window->window(), first);
    EXPECT_EQ(view().shownKeyState(), 2);
}

TEST_F(SetupWindowTest, TheFormStoresWhatIsChangedInIt) {
    window->show();
    ASSERT_TRUE(onScreen());
    EXPECT_EQ(window->window()->findChild<QLabel*>(QStringLiteral("versionLine"))->text(),
              QStringLiteral("Kestrio 1.4.2"));
    ASSERT_TRUE(click(view().recordGuidesSwitch()));
    ASSERT_TRUE(test::runEventsUntil([&] { return Settings::recordGuides(defaults); }));

    view().blocklistEditor()->setFocus();
    ASSERT_TRUE(test::runEventsUntil([&] { return view().blocklistEditor()->hasFocus(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "1", "org.example.A"}));
    ASSERT_TRUE(test::runEventsUntil(
        [&] { return Settings::blocklist(defaults) == std::vector<std::string>{"org.example.A"}; }));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "1", "org.example.B"}));
    EXPECT_TRUE(test::runEventsUntil([&] {
        return Settings::blocklist(defaults) == std::vector<std::string>{"org.example.A", "org.example.B"};
    }));

    ASSERT_TRUE(click(view().showRecordsButton()));
    ASSERT_TRUE(test::runEventsUntil([&] { return !shownFolders.empty(); }));
    EXPECT_EQ(shownFolders.front(), folder / "data/Kestrio/records");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data/Kestrio/records"));
}

// The rows follow the session's accessibility switch while the window is shown, not after.
TEST_F(SetupWindowTest, PermissionRowsFollowTheAccessibilityBusWithinATick) {
    window->show();
    ASSERT_TRUE(onScreen());
    ASSERT_TRUE(view().tick().isActive());
    ASSERT_TRUE(test::runEventsUntil([&] { return view().accessibilityRow()->granted(); }));
    EXPECT_TRUE(view().screenRow()->granted());
    EXPECT_FALSE(view().reopenHint()->isVisible());
    EXPECT_FALSE(view().accessibilityRow()->allowButton()->isVisible());

    setAccessibilityBus(false);
    ASSERT_TRUE(test::runEventsUntil([&] { return !view().accessibilityRow()->granted(); }));
    EXPECT_TRUE(view().reopenHint()->isVisible());
    EXPECT_TRUE(view().accessibilityRow()->allowButton()->isVisible());
    picture("setup-permissions-off.png");

    setAccessibilityBus(true);
    ASSERT_TRUE(test::runEventsUntil([&] { return view().accessibilityRow()->granted(); }));
    EXPECT_FALSE(view().reopenHint()->isVisible());

    window->window()->hide();
    EXPECT_FALSE(view().tick().isActive()) << "the tick runs on while the window is hidden";
}

} // namespace
} // namespace kestrio

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Permissions are read from the accessibility bus; Qt's own accessibility bridge stays out.
    kestrio::AccessibilityBusStatus::keepQtFromAsking();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

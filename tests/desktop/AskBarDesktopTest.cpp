// The ask box on a real X server: the ask panel takes typing when opened and leaves it with the
// app when only brought to the front, the orb tells a click from a drag, and a picture of the
// box with a conversation is kept for a person to look at.

#include "Artifacts.h"
#include "CompositingManager.h"
#include "Kestrio/AskBar/AskBar.h"
#include "Kestrio/AskBar/ChatView.h"
#include "Kestrio/AskBar/OrbView.h"
#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "WindowManager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

template <class Predicate>
bool eventually(Predicate predicate) {
    QDeadlineTimer deadline(20s);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sends input through the XTEST extension, as a person's keyboard and mouse would.
void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

bool exposed(QWidget& widget) {
    return widget.isVisible() && widget.windowHandle() && widget.windowHandle()->isExposed();
}

// Another app's window with a text field that holds the focus.
struct OtherApp {
    OtherApp() {
        window.setWindowTitle(QStringLiteral("Other app"));
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        window.setGeometry(100, 100, 400, 120);
        window.show();
    }
    void activate() {
        window.activateWindow();
        field->setFocus();
    }
    QWidget window;
    QLineEdit* field;
};

class AskBarDesktopTest : public testing::Test {
protected:
    AskBarDesktopTest() : bar(environment()) {
        bar.onAsk = [this](const std::string& goal) { asked.push_back(goal); };
        bar.onToggle = [this] { ++toggles; };
    }

    AskBar::Environment environment() {
        AskBar::Environment environment;
        environment.loadOrbOrigin = [this] { return savedOrigin; };
        environment.saveOrbOrigin = [this](const std::string& text) { savedOrigin = text; };
        return environment;
    }

    std::optional<std::string> savedOrigin;
    std::vector<std::string> asked;
    int toggles = 0;
    AskBar bar;
};

TEST_F(AskBarDesktopTest, TheOpenedPanelTakesTypingAndEscapeClosesIt) {
    OtherApp app;
    app.activate();
    ASSERT_TRUE(eventually([&] { return app.window.isActiveWindow() && exposed(app.window); }));

    bar.open("Other app", bar.onAsk);
    ASSERT_TRUE(eventually([&] { return bar.isAsking() && exposed(bar.askPanel()); }));
    xdotool({"type", "--delay", "15", "  Export as PDF "});
    ASSERT_TRUE(eventually([&] { return bar.chatModel().text() == "  Export as PDF "; }))
        << bar.chatModel().text();
    xdotool({"key", "Return"});
    ASSERT_TRUE(eventually([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, std::vector<std::string>{"Export as PDF"});
    EXPECT_EQ(bar.askPanel().input().text(), "");
    EXPECT_EQ(app.field->text(), "");

    std::vector<std::optional<std::string>> answers;
    bar.ask("Which file?", std::nullopt,
            [&](std::optional<std::string> answer) { answers.push_back(answer); });
    ASSERT_TRUE(eventually([&] { return bar.isAsking(); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !bar.askPanel().isVisible(); }));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(AskBarDesktopTest, AClosingMessageComesToTheFrontWithoutTakingTheKeyboard) {
    OtherApp app;
    app.activate();
    ASSERT_TRUE(eventually([&] { return app.window.isActiveWindow() && exposed(app.window); }));

    bar.message("Exported.", false);
    ASSERT_TRUE(eventually([&] { return exposed(bar.askPanel()); }));
    xdotool({"type", "--delay", "15", "typed"});
    // The text arriving in the app is the sign that the panel did not take it.
    ASSERT_TRUE(eventually([&] { return app.field->text() == "typed"; })) << app.field->text().toStdString();
    EXPECT_EQ(bar.askPanel().input().text(), "");
    EXPECT_FALSE(bar.isAsking());
    EXPECT_TRUE(app.window.isActiveWindow());

    // A click into the box makes it key, which also keeps the hide timer from hiding it.
    QLineEdit& input = bar.askPanel().input();
    QPoint inInput = input.mapToGlobal(input.rect().center());
    xdotool({"mousemove", QString::number(inInput.x()), QString::number(inInput.y()), "click", "1"});
    ASSERT_TRUE(eventually([&] { return bar.isAsking(); }));
    xdotool({"type", "--delay", "15", "more"});
    ASSERT_TRUE(eventually([&] { return bar.chatModel().text() == "more"; })) << bar.chatModel().text();
    EXPECT_EQ(app.field->text(), "typed");
}

TEST_F(AskBarDesktopTest, AWobbleClicksTheOrbAndADragMovesIt) {
    bar.showOrb(true);
    OrbView& orb = bar.orbPanel();
    ASSERT_TRUE(eventually([&] { return exposed(orb); }));
    QPoint start = orb.pos();
    QPoint centre = orb.geometry().center();
    auto at = [](QPoint point) {
        return QStringList{"mousemove", QString::number(point.x()), QString::number(point.y())};
    };

    xdotool(at(centre) + QStringList{"mousedown", "1"} + at(centre + QPoint(2, 2)) +
            QStringList{"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return toggles == 1; }));
    EXPECT_EQ(orb.pos(), start);
    EXPECT_EQ(savedOrigin, std::nullopt);

    xdotool(at(centre) + QStringList{"mousedown", "1"} + at(centre + QPoint(3, 0)) +
            at(centre + QPoint(-120, -200)) + QStringList{"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return savedOrigin.has_value(); }));
    EXPECT_EQ(orb.pos(), start + QPoint(-120, -200));
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(savedOrigin, AskGeometry::pointText(bar.orbFrame().origin));

    // The saved place is where the orb comes back.
    bar.showOrb(false);
    bar.showOrb(true);
    EXPECT_EQ(orb.pos(), start + QPoint(-120, -200));
}

// The picture's name: ask-box.png, or ask-box-NAME.png under a compositor given by name.
std::string pictureName = "ask-box.png";

TEST_F(AskBarDesktopTest, APictureOfTheBoxWithAConversation) {
    bar.showOrb(true);
    bar.orbPanel().onClick();
    bar.open("Preview", bar.onAsk);
    bar.chatModel().onSubmit("How do I export this as a PDF?");
    bar.began("How do I export this as a PDF?", "Preview");
    bar.thinking();
    bar.chatModel().add(ChatLine::Kind::step, "Step 1 \u00B7 Open the File menu");
    bar.chatModel().add(ChatLine::Kind::step, "Step 2 \u00B7 Choose \u201cExport as PDF\u2026\u201d");
    bar.chatModel().add(
        ChatLine::Kind::guide,
        "A long word wraps too: Supercalifragilisticexpialidociousandthensomemorelettersthanaline.");
    bar.message("Done! Your PDF is in Documents.", false);
    bar.ask("Open it now?", std::vector<std::string>{"Yes", "No"}, [](std::optional<std::string>) {});
    // While a guide runs the header has its Stop button.
    bar.chatModel().setBusy(true);
    ChatView& panel = bar.askPanel();
    ASSERT_TRUE(eventually([&] { return exposed(panel); }));
    // One more pass for the last layout and paint to reach the server.
    bool painted = false;
    QTimer::singleShot(200ms, [&] { painted = true; });
    ASSERT_TRUE(eventually([&] { return painted; }));

    // The panels' transparent margins at their corners show the desktop as it was, with no
    // shadow of the compositor's own around the whole window; the compositor paints on its own
    // time, so the screen is looked at until it settles.
    QImage screen;
    auto clear = [&] {
        screen = panel.screen()->grabWindow(0).toImage();
        const QColor desktop = screen.pixelColor(2, screen.height() - 2);
        for (const QWidget* window : {static_cast<QWidget*>(&panel), static_cast<QWidget*>(&bar.orbPanel())})
            for (const QPoint at :
                 {window->geometry().topLeft() + QPoint(1, 1), window->geometry().topRight() + QPoint(-1, 1)})
                if (std::abs(screen.pixelColor(at).lightness() - desktop.lightness()) >= 16)
                    return false;
        return true;
    };
    EXPECT_TRUE(eventually(clear)) << "a panel's transparent margin is darkened";
    const std::filesystem::path whole = test::artifactFolder() / ("screen-" + pictureName);
    ASSERT_TRUE(screen.save(QString::fromStdString(whole.string())));
    QImage picture =
        panel.screen()->grabWindow(0, panel.x(), panel.y(), panel.width(), panel.height()).toImage();
    ASSERT_FALSE(picture.isNull());
    std::filesystem::path file = test::artifactFolder() / pictureName;
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
    std::cout << "ask box picture: " << file.string() << "\n";
    RecordProperty("askBoxPicture", file.string());

    // The user's goal is a blue bubble: the picture shows the conversation, not an empty panel.
    const QColor& blue = kestrioBlue();
    int bluePixels = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            QColor pixel = picture.pixelColor(x, y);
            bluePixels += std::abs(pixel.red() - blue.red()) < 12 &&
                          std::abs(pixel.green() - blue.green()) < 12 &&
                          std::abs(pixel.blue() - blue.blue()) < 12;
        }
    EXPECT_GT(bluePixels, 2000);
}

} // namespace
} // namespace kestrio

using kestrio::test::WindowManager;

// --window-manager=PROGRAM runs the tests under that window manager; without, under none.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::optional<WindowManager> manager;
    std::optional<kestrio::test::CompositingManager> compositor;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // --compositor=xcompmgr: xcompmgr -c, with its soft client-side shadows.
        if (argument == "--compositor=xcompmgr") {
            compositor.emplace(std::vector<std::string>{"xcompmgr", "-c"});
            if (!compositor->ready()) {
                std::cerr << "the compositor did not start\n";
                return 1;
            }
            kestrio::pictureName = "ask-box-xcompmgr.png";
        }
        if (argument.starts_with("--window-manager=")) {
            manager.emplace(argv[i] + std::strlen("--window-manager="));
            if (!manager->ready()) {
                std::cerr << "the window manager did not start\n";
                return 1;
            }
        }
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

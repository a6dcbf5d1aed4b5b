// The overlay on a real X server, with a window manager (openbox) and without one: clicks pass
// through the arrow to the app beneath, the sign's buttons work without taking focus from the
// app, and the monitor tells a click on the control from one elsewhere. Saves a screenshot of an
// arrow with its sign at the sample app (in $KESTRIO_ARTIFACTS when set, else the test's
// temporary folder). Runs inside scripts/desktop-session.

// Before Qt: GLib names struct fields `signals`, which Qt defines as a keyword.
#include <atspi/atspi.h>

#include "CompositingManager.h"
#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/Pointer.h"
#include "Kestrio/Overlay/SignButton.h"
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"
#include "RunProgram.h"
#include "SampleApp.h"
#include "WindowManager.h"
#include "support/RowName.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrio {
namespace {

using namespace std::chrono_literals;
using test::SampleApp;

// Runs the Qt event loop until `done` holds, at most `bound`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

bool click(int x, int y) {
    return test::runProgram(
               {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"})
        .has_value();
}

// The sample app's search field over the accessibility bus: where it is and what it holds.
class SearchField {
public:
    struct Unref {
        void operator()(AtspiAccessible* object) const { g_object_unref(object); }
    };
    using Node = std::unique_ptr<AtspiAccessible, Unref>;

    explicit SearchField(pid_t pid) {
        atspi_init();
        waitFor([&] {
            node = find(pid);
            return node != nullptr;
        });
    }
    explicit operator bool() const { return node != nullptr; }

    std::optional<QPoint> middle() const {
        GError* error = nullptr;
        AtspiRect* r =
            atspi_component_get_extents(ATSPI_COMPONENT(node.get()), ATSPI_COORD_TYPE_SCREEN, &error);
        if (error)
            g_error_free(error);
        if (!r)
            return std::nullopt;
        const QPoint at(r->x + r->width / 2, r->y + r->height / 2);
        g_free(r);
        return at;
    }
    std::string text() const {
        GError* error = nullptr;
        gchar* value = atspi_text_get_text(ATSPI_TEXT(node.get()), 0, -1, &error);
        if (error)
            g_error_free(error);
        std::string result = value ? value : "";
        g_free(value);
        return result;
    }

private:
    static std::string nameOf(AtspiAccessible* object) {
        gchar* name = atspi_accessible_get_name(object, nullptr);
        std::string result = name ? name : "";
        g_free(name);
        return result;
    }
    static Node find(pid_t pid) {
        const Node desktop(atspi_get_desktop(0));
        std::vector<Node> level;
        const gint apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
        for (gint i = 0; i < apps; ++i) {
            Node app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
            if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid)
                level.push_back(std::move(app));
        }
        for (int depth = 0; depth < 30 && !level.empty(); ++depth) {
            std::vector<Node> next;
            for (auto& object : level) {
                const AtspiRole role = atspi_accessible_get_role(object.get(), nullptr);
                if ((role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT) && nameOf(object.get()) == "Search")
                    return std::move(object);
                const gint count = atspi_accessible_get_child_count(object.get(), nullptr);
                for (gint i = 0; i < count; ++i)
                    if (Node child{atspi_accessible_get_child_at_index(object.get(), i, nullptr)})
                        next.push_back(std::move(child));
            }
            level = std::move(next);
        }
        return nullptr;
    }

    Node node;
};

// The X side of the session: the active window, the input focus, the window manager.
class Display {
public:
    Display() : connection(xcb::connect(&screenNumber)) {
        if (connection)
            root = xcb::screenOf(connection.get(), screenNumber)->root;
    }
    std::optional<std::uint32_t> word(xcb_window_t window, const char* name) {
        const xcb_atom_t property = xcb::atom(connection.get(), name);
        auto reply = xcb::property(connection.get(), xcb::askProperty(connection.get(), window, property));
        const auto words = xcb::propertyWords(reply.get());
        return words.empty() ? std::nullopt : std::optional<std::uint32_t>(words.front());
    }
    std::optional<std::uint32_t> activeWindow() { return word(root, "_NET_ACTIVE_WINDOW"); }
    // The manager's check window outlives it on the root; the selection does not.
    bool managed() {
        const xcb_atom_t selection = xcb::atom(connection.get(), "WM_S" + std::to_string(screenNumber));
        xcb::Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            connection.get(), xcb_get_selection_owner(connection.get(), selection), nullptr));
        return reply && reply->owner != XCB_WINDOW_NONE && word(root, "_NET_SUPPORTING_WM_CHECK").has_value();
    }
    xcb_window_t focus() {
        xcb::Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
        return reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    xcb::Connection connection;
    int screenNumber = 0;
    xcb_window_t root = XCB_WINDOW_NONE;
};

using test::WindowManager;

// Where the screenshots go: $KESTRIO_ARTIFACTS, else a folder of this run under the temporary
// folder, kept for a person to look at.
std::filesystem::path artifacts() {
    static const std::filesystem::path folder = [] {
        if (const char* given = std::getenv("KESTRIO_ARTIFACTS"); given && *given)
            return std::filesystem::path(given);
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "kestrio-pointer-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()) ? pattern : testing::TempDir());
    }();
    return folder;
}

struct Session : test::NamedRow {
    bool windowManager;
    // xcompmgr -c, which draws a soft shadow under every window it thinks wants one.
    bool shadowingCompositor = false;
};

class PointerDesktopTest : public testing::TestWithParam<Session> {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.connection);
        if (GetParam().windowManager) {
            manager.emplace("openbox");
            ASSERT_TRUE(manager->started());
            ASSERT_TRUE(waitFor([&] { return display.managed(); })) << "openbox did not start";
        }
        if (GetParam().shadowingCompositor) {
            compositor.emplace(std::vector<std::string>{"xcompmgr", "-c"});
            ASSERT_TRUE(compositor->ready()) << "xcompmgr did not start";
        }
        app.emplace(std::vector<std::string>{"-geometry", "1000x700+100+120"});
        ASSERT_GT(app->pid, 0);
        const auto found = test::runProgram({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible",
                                             "--pid", std::to_string(app->pid), "--name", "Kestrio Sample"});
        ASSERT_TRUE(found && !found->empty());
        window = static_cast<xcb_window_t>(std::stoul(found->substr(0, found->find('\n'))));
        // Where the client area is on the root, inside any frame the manager put around it.
        xcb::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            display.connection.get(),
            xcb_translate_coordinates(display.connection.get(), window, display.root, 0, 0), nullptr));
        ASSERT_TRUE(origin);
        windowX = origin->dst_x;
        windowY = origin->dst_y;
        if (GetParam().windowManager) {
            ASSERT_TRUE(test::runProgram({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
            ASSERT_TRUE(waitFor([&] { return display.activeWindow() == window; }));
        }
        pointer.emplace(Pointer::Environment{.monitor = std::make_shared<MouseMonitorX11>(),
                                             .reduceMotion = std::make_shared<ReduceMotionSimulated>(false)});
    }

    void TearDown() override {
        pointer.reset();
        app.reset();
        compositor.reset();
        manager.reset();
    }

    // The "File" title of the sample app's menu bar, trimmed so the ring's lower side lies on it.
    ScreenRect fileMenu() const { return {double(windowX + 6), double(windowY + 3), 24, 8}; }

    void show(const ScreenRect& rect, const std::string& type = "click") {
        PointStep step;
        step.sign = "Open the File menu";
        step.expect.type = type;
        events.clear();
        pointer->point(step, rect, 1, [this](UserEvent event) { events.push_back(event); });
        ASSERT_TRUE(waitFor([&] {
            return pointer->arrowWindow().windowHandle() &&
                   pointer->arrowWindow().windowHandle()->isExposed() &&
                   pointer->signWindow().windowHandle() &&
                   pointer->signWindow().windowHandle()->isExposed() && pointer->arrowDrawing().paints() > 0;
        }));
    }

    bool ours(xcb_window_t id) const {
        return id == pointer->arrowWindow().winId() || id == pointer->signWindow().winId();
    }

    int windowsOfApp() {
        const auto listed =
            test::runProgram({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app->pid)});
        if (!listed)
            return 0;
        int count = 0;
        std::istringstream lines(*listed);
        for (std::string line; std::getline(lines, line);)
            count += line.empty() ? 0 : 1;
        return count;
    }

    Display display;
    std::optional<WindowManager> manager;
    std::optional<test::CompositingManager> compositor;
    std::optional<SampleApp> app;
    xcb_window_t window = XCB_WINDOW_NONE;
    int windowX = 0;
    int windowY = 0;
    std::optional<Pointer> pointer;
    std::vector<UserEvent> events;
};

TEST_P(PointerDesktopTest, AClickOnTheArrowsRingReachesTheAppBeneath) {
    const ScreenRect target = fileMenu();
    show(target);
    // The lower side of the ring, 5 points below the target, over the menu title.
    const QPoint at(static_cast<int>(target.midX()), static_cast<int>(target.maxY() + 5));
    const FloatingPanel& arrow = pointer->arrowWindow();
    if (!arrow.translucent()) {
        ASSERT_TRUE(arrow.mask().contains(arrow.mapFromGlobal(at))) << "the ring is not drawn there";
    }
    const int before = windowsOfApp();
    ASSERT_TRUE(click(at.x(), at.y()));
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedTarget});
    EXPECT_TRUE(waitFor([&] { return windowsOfApp() > before; })) << "the File menu did not open";
    test::runProgram({"xdotool", "key", "Escape"});
}

TEST_P(PointerDesktopTest, TheSignsButtonsWorkWithoutTakingFocusFromTheApp) {
    // The person is typing into the app's search field.
    const SearchField search(app->pid);
    ASSERT_TRUE(search) << "no search field on the accessibility bus";
    const std::optional<QPoint> field = search.middle();
    ASSERT_TRUE(field);
    ASSERT_TRUE(click(field->x(), field->y()));
    ASSERT_TRUE(test::runProgram({"xdotool", "type", "--delay", "1", "ab"}));
    ASSERT_TRUE(waitFor([&] { return search.text() == "ab"; }));
    const xcb_window_t focusBefore = display.focus();

    show(fileMenu());
    int keys = 0;
    struct KeyCounter : QObject {
        int* count;
        explicit KeyCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress)
                ++*count;
            return false;
        }
    } counter(&keys);
    qApp->installEventFilter(&counter);

    SignButton* stop = pointer->sign()->buttons().back();
    ASSERT_EQ(stop->title().toStdString(), "Stop");
    const QPoint at = stop->mapToGlobal(stop->rect().center());
    ASSERT_TRUE(click(at.x(), at.y()));
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::stopped})
        << "the press on the sign reached the monitor";

    if (GetParam().windowManager) {
        EXPECT_EQ(display.activeWindow(), window);
    }
    EXPECT_FALSE(ours(display.focus()));
    EXPECT_EQ(display.focus(), focusBefore);
    // Typing goes on where it was: into the app's field, not to us.
    ASSERT_TRUE(test::runProgram({"xdotool", "type", "--delay", "1", "cd"}));
    EXPECT_TRUE(waitFor([&] { return search.text() == "abcd"; }))
        << "the field holds \"" << search.text() << "\"";
    EXPECT_EQ(keys, 0);
    qApp->removeEventFilter(&counter);
}

TEST_P(PointerDesktopTest, TheMonitorTellsAClickElsewhere) {
    show(fileMenu());
    ASSERT_TRUE(click(windowX + 700, windowY + 450));
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<UserEvent>{UserEvent::clickedElsewhere});
    EXPECT_TRUE(pointer->arrowDrawing().spinnerShown());
}

TEST_P(PointerDesktopTest, AnArrowWithItsSignIsOnScreen) {
    const ScreenRect target{double(windowX + 20), double(windowY + 80), 200, 24};
    const QImage empty = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    show(target);
    // The corners of the sign's transparent margin, where nothing of its own is drawn: what was
    // there before must show through, not darkened by a shadow the compositor adds to the window.
    const QRect sign = pointer->signWindow().geometry();
    const std::vector<QPoint> margin{sign.topLeft() + QPoint(2, 2), sign.topRight() + QPoint(-2, 2),
                                     sign.bottomLeft() + QPoint(2, -2), sign.bottomRight() + QPoint(-2, -2)};
    auto darkened = [&](const QImage& shot) {
        for (const QPoint& at : margin) {
            const QColor was = empty.pixelColor(at);
            const QColor is = shot.pixelColor(at);
            if (was.red() - is.red() > 16 || was.green() - is.green() > 16 || was.blue() - is.blue() > 16)
                return true;
        }
        return false;
    };
    QImage screen;
    auto blue = [&](QPoint at) {
        const QColor c = screen.pixelColor(at);
        const QColor b = kestrioBlue();
        return std::abs(c.red() - b.red()) < 24 && std::abs(c.green() - b.green()) < 24 &&
               std::abs(c.blue() - b.blue()) < 24;
    };
    // The shaft, 20 points from the tail (the nudge moves it at most 14 towards the tail), and
    // the sign's card inside its padding; both in global top-left coordinates.
    const Point tail = pointer->arrowDrawing().tail;
    const Point tip = pointer->arrowDrawing().tip;
    const double length = std::hypot(tip.x - tail.x, tip.y - tail.y);
    const QPoint onShaft =
        pointer->arrowWindow()
            .mapToGlobal(QPointF(tail.x + 20 * (tip.x - tail.x) / length,
                                 pointer->arrowWindow().height() - (tail.y + 20 * (tip.y - tail.y) / length)))
            .toPoint();
    const QPoint onCard = pointer->signWindow().mapToGlobal(QPoint(18, 18));
    // The compositor paints on its own time: wait until both panels are drawn and the margin
    // has settled (a margin is also clear before the sign is drawn at all).
    waitFor(
        [&] {
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return blue(onShaft) && blue(onCard) && !darkened(screen);
        },
        15s);

    const std::filesystem::path folder = artifacts();
    const std::filesystem::path file = folder / ("pointer-" + GetParam().name + ".png");
    ASSERT_TRUE(screen.save(QString::fromStdString(file.string())));
    std::cout << "screenshot: " << file.string() << std::endl;
    RecordProperty("screenshot", file.string());
    EXPECT_TRUE(blue(onShaft)) << "no arrow at " << onShaft.x() << "," << onShaft.y();
    EXPECT_TRUE(blue(onCard)) << "no sign at " << onCard.x() << "," << onCard.y();
    EXPECT_FALSE(darkened(screen)) << "the sign's transparent margin is darkened";
}

INSTANTIATE_TEST_SUITE_P(Sessions, PointerDesktopTest,
                         testing::Values(Session{"noWindowManager", false}, Session{"openbox", true},
                                         Session{"openboxXcompmgr", true, true}),
                         test::rowName);

} // namespace
} // namespace kestrio

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

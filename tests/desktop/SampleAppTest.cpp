// The sample app as an accessibility client sees it over the real AT-SPI bus: it joins the bus
// by itself and offers the menus and the Preferences controls that guides and reader tests use.
// Runs inside scripts/desktop-session.

#include "SampleApp.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kestrio::test::SampleApp;

struct Unref {
    void operator()(AtspiAccessible* object) const { g_object_unref(object); }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

struct Free {
    void operator()(gchar* text) const { g_free(text); }
};

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// A failed call (the app went away, a timeout) reads as empty: the waits below retry.
template <typename Call>
auto ask(Call call) {
    GError* raw = nullptr;
    auto value = call(&raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    return std::pair{std::move(value), error == nullptr};
}

std::string nameOf(AtspiAccessible* node) {
    auto [name, ok] =
        ask([&](GError** e) { return std::unique_ptr<gchar, Free>(atspi_accessible_get_name(node, e)); });
    return ok && name ? std::string(name.get()) : std::string();
}

AtspiRole roleOf(AtspiAccessible* node) {
    auto [role, ok] = ask([&](GError** e) { return atspi_accessible_get_role(node, e); });
    return ok ? role : ATSPI_ROLE_INVALID;
}

std::vector<Node> childrenOf(AtspiAccessible* node) {
    std::vector<Node> children;
    auto [count, ok] = ask([&](GError** e) { return atspi_accessible_get_child_count(node, e); });
    for (gint i = 0; ok && i < count; ++i) {
        auto [child, found] =
            ask([&](GError** e) { return Node(atspi_accessible_get_child_at_index(node, i, e)); });
        if (found && child) {
            children.push_back(std::move(child));
        }
    }
    return children;
}

std::vector<std::string> childNames(AtspiAccessible* node) {
    std::vector<std::string> names;
    for (const auto& child : childrenOf(node)) {
        names.push_back(nameOf(child.get()));
    }
    return names;
}

// Every node under `root` (itself included) that matches, breadth first.
std::vector<Node> findAll(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& matches) {
    std::vector<Node> found;
    std::vector<Node> level;
    level.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
    for (int depth = 0; depth < 40 && !level.empty(); ++depth) {
        std::vector<Node> next;
        for (auto& node : level) {
            for (auto& child : childrenOf(node.get())) {
                next.push_back(std::move(child));
            }
            if (matches(node.get())) {
                found.push_back(std::move(node));
            }
        }
        level = std::move(next);
    }
    return found;
}

Node findFirst(AtspiAccessible* root, AtspiRole role, const std::string& name) {
    auto found =
        findAll(root, [&](AtspiAccessible* node) { return roleOf(node) == role && nameOf(node) == name; });
    return found.empty() ? Node() : std::move(found.front());
}

class SampleAppTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        atspi_init();
        // The default starts at 15 s for an app the library has not seen yet; a stuck call
        // should fail well before the bound of the waits below.
        atspi_set_timeout(5000, 5000);
    }

    // There is no event to wait on before the client knows the app: poll, with a bound.
    static Node waitFor(const std::function<Node()>& probe) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto found = probe()) {
                return found;
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    // The app's AT-SPI application node, found on the registry by the app's pid.
    static Node applicationOf(pid_t pid) {
        const Node desktop(atspi_get_desktop(0));
        for (auto& app : childrenOf(desktop.get())) {
            auto [appPid, ok] =
                ask([&](GError** e) { return atspi_accessible_get_process_id(app.get(), e); });
            if (ok && static_cast<pid_t>(appPid) == pid) {
                return std::move(app);
            }
        }
        return {};
    }

    // A window of the app, once the app has joined the bus and shows it.
    static Node waitForWindow(pid_t pid, AtspiRole role, const std::string& title) {
        return waitFor([&]() -> Node {
            const auto app = applicationOf(pid);
            return app ? findFirst(app.get(), role, title) : Node();
        });
    }
};

TEST_F(SampleAppTest, JoinsTheBusWithItsMenus) {
    SampleApp sample;
    ASSERT_GT(sample.pid, 0);
    const auto window = waitForWindow(sample.pid, ATSPI_ROLE_FRAME, "Kestrio Sample");
    ASSERT_TRUE(window) << "no window \"Kestrio Sample\" of pid " << sample.pid
                        << " on the accessibility bus";
    EXPECT_EQ(nameOf(applicationOf(sample.pid).get()), "kestrio-sampleapp");

    const auto bars =
        findAll(window.get(), [](AtspiAccessible* node) { return roleOf(node) == ATSPI_ROLE_MENU_BAR; });
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(childNames(bars.front().get()), (std::vector<std::string>{"File", "Edit", "View"}));

    // Qt keeps a closed menu's items in the tree, under a popup menu below the bar's item.
    const auto file = findFirst(bars.front().get(), ATSPI_ROLE_MENU_ITEM, "File");
    ASSERT_TRUE(file);
    std::vector<std::string> names;
    Node quit;
    for (const auto& popup : childrenOf(file.get())) {
        for (auto& item : childrenOf(popup.get())) {
            if (roleOf(item.get()) == ATSPI_ROLE_MENU_ITEM) {
                names.push_back(nameOf(item.get()));
                if (names.back() == "Quit") {
                    quit = std::move(item);
                }
            }
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"New", "Open…", "Save", "Export as PDF…", "Quit"}));

    // Quitting through the menu over the bus ends the app cleanly: a sanitizer report in the
    // app during the test would show as a failed exit.
    ASSERT_TRUE(quit);
    auto [pressed, ok] =
        ask([&](GError** e) { return atspi_action_do_action(ATSPI_ACTION(quit.get()), 0, e); });
    ASSERT_TRUE(ok && pressed);
    const auto status = sample.waitForExit();
    ASSERT_TRUE(status) << "the app did not quit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST_F(SampleAppTest, OpensPreferencesWithItsControls) {
    const SampleApp sample({"--preferences"});
    ASSERT_GT(sample.pid, 0);
    const auto dialog = waitForWindow(sample.pid, ATSPI_ROLE_DIALOG, "Preferences");
    ASSERT_TRUE(dialog) << "no dialog \"Preferences\" of pid " << sample.pid << " on the accessibility bus";

    // Qt 6.4 names a combo box by its current item; its label stands beside it.
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_LABEL, "Resolution:"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_COMBO_BOX, "1920 × 1080"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_CHECK_BOX, "Open last document at start"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_RADIO_BUTTON, "Dark"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_PAGE_TAB, "General"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_PAGE_TAB, "Export"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_SLIDER, "Quality"));
    EXPECT_TRUE(findFirst(dialog.get(), ATSPI_ROLE_SPIN_BUTTON, "Copies"));
}

} // namespace

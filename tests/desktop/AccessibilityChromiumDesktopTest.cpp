// The reader against Chromium showing a long page: a table of 1500 rows, each with a check box,
// two links and two buttons, of which a window shows a few dozen. What the window shows is read,
// the links and buttons inside the rows included; what is scrolled away is not.

#include "ChildProcess.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Screen/AccessibilityReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

constexpr const char* chromium = "/usr/bin/chromium";
constexpr int rows = 1500;

std::string page() {
    std::string html =
        "<!doctype html><html><head><title>Orders</title></head><body><h1>Orders</h1><table>"
        "<thead><tr><th>Pick</th><th>Name</th><th>Links</th><th>Actions</th></tr></thead><tbody>";
    for (int i = 1; i <= rows; ++i) {
        const auto n = std::to_string(i);
        html += "<tr id='r" + n + "'><td><input type=checkbox aria-label='Select " + n + "'></td><td>Item " +
                n + "</td><td><a href='#r" + n + "'>Open " + n + "</a> <a href='#e" + n + "'>Edit " + n +
                "</a></td><td><button>Delete " + n + "</button><button>Copy " + n + "</button></td></tr>";
    }
    return html + "</tbody></table></body></html>";
}

// The row a control of the page belongs to, from its name ("Open 12"); none for Chromium's own.
std::optional<int> rowOf(const std::string& name) {
    for (const std::string prefix : {"Select ", "Item ", "Open ", "Edit ", "Delete ", "Copy "}) {
        if (name.rfind(prefix, 0) != 0)
            continue;
        int row = 0;
        const char* digits = name.data() + prefix.size();
        const auto [end, error] = std::from_chars(digits, name.data() + name.size(), row);
        if (error == std::errc() && end == name.data() + name.size())
            return row;
    }
    return std::nullopt;
}

bool has(const SeenApp& seen, const std::string& role, const std::string& name) {
    return std::any_of(seen.elements.begin(), seen.elements.end(), [&](const SeenElement& element) {
        return element.role == role && element.name == name;
    });
}

class ChromiumPage : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(chromium))
            GTEST_SKIP() << chromium << " is not installed (scripts/install-deps)";
        folder = std::filesystem::path(testing::TempDir()) /
                 ("kestrio-chromium-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "orders.html") << page();
    }
    void TearDown() override {
        browser.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Starts Chromium at the row `top` of the page and waits until its rows are read.
    std::optional<SeenApp> open(int top) {
        std::string url = "file://" + (folder / "orders.html").string();
        if (top > 1)
            url += "#r" + std::to_string(top);
        browser = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            chromium, "--no-sandbox", "--no-first-run", "--force-renderer-accessibility", "--disable-gpu",
            "--password-store=basic", "--user-data-dir=" + (folder / "profile").string(),
            "--window-position=0,0", "--window-size=1280,900", url});
        if (browser->pid <= 0)
            return std::nullopt;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 90s) {
            AccessibilityAtspi bus;
            const SeenApp seen = AccessibilityReader::read(bus, browser->pid);
            if (has(seen, "link", "Open " + std::to_string(top)))
                return seen;
            std::this_thread::sleep_for(250ms);
        }
        return std::nullopt;
    }

    std::filesystem::path folder;
    std::unique_ptr<test::ChildProcess> browser;
};

TEST_P(ChromiumPage, ReadsTheShownRowsWithTheirLinksAndButtonsAndNothingScrolledAway) {
    const int top = GetParam();
    const auto first = open(top);
    ASSERT_TRUE(first) << "Chromium never showed row " << top << " of the page";
    // A fresh read of a page already built, as a later capture makes it.
    AccessibilityAtspi bus;
    const SeenApp seen = AccessibilityReader::read(bus, browser->pid);
    ASSERT_TRUE(seen.windowRect);

    const SeenApp* reads[] = {&*first, &seen};
    for (const SeenApp* read : reads) {
        const auto n = std::to_string(top + 1);
        EXPECT_TRUE(has(*read, "checkbox", "Select " + n));
        EXPECT_TRUE(has(*read, "link", "Open " + n));
        EXPECT_TRUE(has(*read, "link", "Edit " + n));
        EXPECT_TRUE(has(*read, "button", "Delete " + n));
        EXPECT_TRUE(has(*read, "button", "Copy " + n));
        // The window shows some 35 rows from `top` on: nothing of the others is read.
        int shown = 0;
        for (const SeenElement& element : read->elements) {
            const auto row = rowOf(element.name);
            if (!row)
                continue;
            ++shown;
            EXPECT_GE(*row, top - 1) << element.name;
            EXPECT_LE(*row, top + 60) << element.name;
            EXPECT_TRUE(seen.windowRect->intersection(element.rect)) << element.name;
        }
        EXPECT_GE(shown, 5 * 20);
    }
}

INSTANTIATE_TEST_SUITE_P(AccessibilityChromiumDesktop, ChromiumPage, testing::Values(1, 900),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("AtTheTop")
                                                    : std::string("ScrolledToRow900");
                         });

} // namespace
} // namespace kestrio

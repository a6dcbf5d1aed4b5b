// KestrioCore stays portable: none of its files may include a toolkit, windowing, accessibility
// or app header.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(CoreBoundary, IncludesNoPlatformOrAppHeader) {
    const std::filesystem::path core = std::filesystem::path(KESTRIO_SOURCE_DIR) / "KestrioCore";
    // Group 1 is the header path without its brackets or quotes. The match starts at the beginning
    // of the line, so an include behind // is passed over.
    const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    // Tested from the start of the path. The slash in Kestrio/ keeps KestrioCore/ headers allowed.
    const std::regex forbidden(
        R"(^(Q[A-Za-z]*(/|$)|Qt|qt|X11/|xcb/|atspi|at-spi|glib|gio/|gobject/|dbus|Kestrio/|AppKit|Cocoa))");

    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(core)) {
        const auto extension = entry.path().extension();
        if (extension != ".h" && extension != ".cpp")
            continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (std::regex_search(line, match, include)) {
                EXPECT_FALSE(std::regex_search(match[1].str(), forbidden))
                    << entry.path().filename() << ":" << number << " includes " << match[1];
            }
        }
    }
    // A tree without .h or .cpp files would reach no check above and pass; the count rules that
    // out.
    EXPECT_GT(files, 0) << "no KestrioCore sources found under " << core;
}

} // namespace

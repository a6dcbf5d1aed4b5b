// The developer status file: its form, and a folder that cannot take it.

#include "Kestrio/App/StatusFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrio {
namespace {

// A file that cannot be opened gives an empty string, so a missing status file fails the
// comparison rather than stopping the test.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StatusFile, HoldsTheInfoWithStateAndTimeKeysSorted) {
    test::TempFolder folder;
    // The test does not make the "records" folder, so write() has to.
    StatusFile::write(folder / "records", "pointing", {{"sign", "Open"}, {"number", 2}, {"x", 1.5}},
                      1700000000.25);
    EXPECT_EQ(contents(folder / "records/status.json"),
              R"({"at":1700000000.25,"number":2,"sign":"Open","state":"pointing","x":1.5})");
}

TEST(StatusFile, WhatCannotBeWrittenChangesNothing) {
    test::TempFolder folder;
    std::ofstream(folder / "file") << "not a folder";
    // The given folder is a plain file, so no status.json can be made beneath it.
    StatusFile::write(folder / "file", "thinking", {}, 1);
    EXPECT_EQ(contents(folder / "file"), "not a folder");

    StatusFile::write(folder.path(), "thinking", {}, 1);
    // The byte 0xFF is not valid UTF-8 and cannot go into JSON text. The status written just
    // before must survive whole, neither emptied nor half replaced.
    StatusFile::write(folder.path(), "asking", {{"question", "\xFF"}}, 2);
    EXPECT_EQ(contents(folder / "status.json"), R"({"at":1.0,"state":"thinking"})");
}

} // namespace
} // namespace kestrio

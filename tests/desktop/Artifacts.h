#pragma once
// Where desktop tests put the pictures a person looks at: $KESTRIO_ARTIFACTS, else
// kestrio-artifacts/ under GoogleTest's temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kestrio::test {

inline std::filesystem::path artifactFolder() {
    const char* chosen = std::getenv("KESTRIO_ARTIFACTS");
    std::filesystem::path folder = chosen && *chosen
                                       ? std::filesystem::path(chosen)
                                       : std::filesystem::path(testing::TempDir()) / "kestrio-artifacts";
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace kestrio::test

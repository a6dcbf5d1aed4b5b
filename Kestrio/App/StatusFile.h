#pragma once
// The developer status file, "status.json" in the records folder: what the guide is doing now,
// for scripts and tests that watch the app from outside.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace kestrio::StatusFile {

inline constexpr const char* name = "status.json";

// Writes `info` with "state" and "at" (seconds since 1970) added, keys sorted, replacing the
// file whole; creates `root` first. Every failure is ignored and leaves the old file as it was.
void write(const std::filesystem::path& root, std::string_view state, nlohmann::json info, double at);

// Seconds since 1970, with the fraction.
double now();

} // namespace kestrio::StatusFile

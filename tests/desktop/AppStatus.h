#pragma once
// Waiting on the running kestrio program from a desktop test: a bounded wait for a condition,
// and the program's status.json (written only with devControl on).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace kestrio::test {

// True once `done` holds, polled every 20 ms for at most `bound`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    for (const auto deadline = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (done())
            return true;
    return done();
}

// The session's XDG_DATA_HOME, where the program keeps its records.
inline std::filesystem::path dataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    return data ? std::filesystem::path(data) : std::filesystem::path();
}

// The last status.json the program wrote; an empty object before the first.
inline nlohmann::json appStatus() {
    std::ifstream in(dataHome() / "Kestrio/records/status.json");
    // Absent until the first write; never a part of one, as the file is replaced whole.
    nlohmann::json read = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    return read.is_object() ? read : nlohmann::json::object();
}

} // namespace kestrio::test

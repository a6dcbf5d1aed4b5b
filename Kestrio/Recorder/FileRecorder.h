#pragma once
// Records each guide into a folder of its own under the records root: the goal, every step's
// screenshot (and a copy with the target marked), what the service answered and what came of
// it, and the ending. For looking at afterwards; nothing reads the records back. The folders are
// the user's only (0700) and the files too (0600): screenshots show whatever was on screen.

#include "KestrioCore/GuideContracts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrio {

class FileRecorder final : public GuideRecorder {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `clock` gives the start time of a guide; the system clock when empty.
    explicit FileRecorder(Clock clock = {});

    // $XDG_DATA_HOME/Kestrio/records ($HOME/.local/share when XDG_DATA_HOME is unset, empty or
    // relative), computed on each call. Empty when no absolute home folder can be found.
    static std::filesystem::path root();

    // Every failure is silent: these never throw, and a failed write leaves no file behind.
    void began(const std::string& guideId, const std::string& goal) override;
    void step(int number, const Capture& capture, const DesktopStep& step, const std::optional<Box>& box,
              double seconds) override;
    void outcome(int number, const DesktopOutcome& outcome) override;
    void ended(const Ending& ending) override;

private:
    // Map-backed, so the keys of every object come out sorted.
    using Record = nlohmann::json;

    void write(const Record& record, const std::string& name);
    void writeFile(const std::string& fileName, const void* data, std::size_t size);
    static std::optional<Bytes> mark(const Bytes& jpeg, const Box& box);

    std::mutex mutex;
    Clock clock;
    std::optional<std::filesystem::path> folder;
    std::map<int, Record> steps;
};

} // namespace kestrio

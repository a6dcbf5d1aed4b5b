// Reading one setting from the defaults file: the cost every read pays, once the file has settled
// (a stat only) and right after a write (the file is read and parsed again).

#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Settings/Settings.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace kestrio;

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrio-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A store as a person's would look: every setting, a long blocklist, the orb's place.
void fill(Defaults& store) {
    std::vector<std::string> list;
    for (int i = 0; i < 40; ++i)
        list.push_back("org.example.App" + std::to_string(i));
    Settings::setBlocklist(list, store);
    Settings::setReadAloud(false, store);
    Settings::setShowOrb(true, store);
    Settings::setRecordGuides(true, store);
    Settings::setShortcut(Shortcut::controlSpace, store);
    Settings::setOrbOrigin({1500, 40}, store);
    store.set("apiBase", "http://127.0.0.1:8080");
}

void ReadSettled(benchmark::State& state) {
    Folder folder;
    DefaultsFile store(folder.path / "Kestrio/settings.json");
    fill(store);
    // File times tick coarsely; the store trusts its copy only of a file older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (auto _ : state)
        benchmark::DoNotOptimize(Settings::readAloud(store));
}
BENCHMARK(ReadSettled);

void ReadJustWritten(benchmark::State& state) {
    Folder folder;
    DefaultsFile store(folder.path / "Kestrio/settings.json");
    fill(store);
    for (auto _ : state)
        benchmark::DoNotOptimize(Settings::readAloud(store));
}
BENCHMARK(ReadJustWritten);

void Write(benchmark::State& state) {
    Folder folder;
    DefaultsFile store(folder.path / "Kestrio/settings.json");
    fill(store);
    bool on = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(Settings::setShowOrb(on = !on, store));
}
BENCHMARK(Write)->Unit(benchmark::kMicrosecond);

} // namespace

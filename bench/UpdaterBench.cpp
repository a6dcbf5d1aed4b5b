// The two costs of an update: strict verification of a 60 MB bundle (every file hashed; the goal
// is under 0.5 s, close to the disk's SHA-256 speed), and a whole install of a local release
// served from loopback (download, unpack, both verifications, exchange, start check; under 3 s).

#include "Kestrio/Updater/BundleSignature.h"
#include "Kestrio/Updater/Updater.h"
#include "KestrioCore/Crypto.h"
#include "support/StepServer.h"
#include "support/TempFolder.h"
#include "support/TestBundle.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrio;
namespace fs = std::filesystem;

std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    Crypto::randomBytes({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

// About 60 MB the way a bundle holds it: a few large libraries and many small files.
void fill(const fs::path& bundle) {
    test::writeFile(bundle / "lib/libQt6Core.so.6", randomBytes(24 << 20));
    test::writeFile(bundle / "lib/libQt6Gui.so.6", randomBytes(16 << 20));
    test::writeFile(bundle / "lib/libQt6Widgets.so.6", randomBytes(12 << 20));
    for (int i = 0; i < 400; ++i)
        test::writeFile(bundle / "share/kestrio" / ("resource-" + std::to_string(i)), randomBytes(20 << 10));
}

struct Shared {
    test::TempFolder folder;
    BundleSignature::KeyPair keys = BundleSignature::generateKeys();
    fs::path bundle = folder / "Kestrio.app";
    std::string release;
    Shared() {
        test::makeBundle(bundle, "1.0.0", nullptr);
        fill(bundle);
        BundleSignature::sign(bundle, keys.secretKey);
        const auto next = folder / "next/Kestrio.app";
        test::makeBundle(next, "1.1.0", nullptr);
        fill(next);
        BundleSignature::sign(next, keys.secretKey);
        release = test::zipFolder(next, "Kestrio.app");
    }
};

Shared& shared() {
    static Shared instance;
    return instance;
}

void BM_Verify60MBBundle(benchmark::State& state) {
    auto& s = shared();
    for (auto _ : state) {
        const auto verdict = BundleSignature::verify(s.bundle, s.keys.publicKey);
        if (!verdict)
            state.SkipWithError("the bundle did not verify");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (60ll << 20));
}
BENCHMARK(BM_Verify60MBBundle)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InstallLocalRelease(benchmark::State& state) {
    auto& s = shared();
    test::StepServer server;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempFolder apps;
        const auto running = apps / "Kestrio.app";
        fs::copy(s.bundle, running, fs::copy_options::recursive);
        Updater::Setup setup;
        setup.bundle = running;
        setup.session = std::make_shared<HttpSession>();
        server.reply({.status = 200, .contentType = "application/zip", .body = {{s.release}}});
        state.ResumeTiming();
        const auto outcome = Updater::installRelease({"1.1.0", server.base() + "/Kestrio.zip"}, setup);
        if (outcome.kind != Updater::InstallOutcome::Kind::installed)
            state.SkipWithError("the release was not installed");
    }
}
BENCHMARK(BM_InstallLocalRelease)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

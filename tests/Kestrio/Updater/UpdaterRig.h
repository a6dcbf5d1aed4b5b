#pragma once
// A signed Kestrio.app 1.0.0 "running" from a temporary apps/ folder, the loopback step service
// and an updater setup over both, for the updater's tests.

#include "Kestrio/Updater/Updater.h"

#include "KestrioCore/Crypto.h"
#include "support/StepServer.h"
#include "support/TempFolder.h"
#include "support/TestBundle.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrio::test {

namespace fs = std::filesystem;

inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    Crypto::randomBytes({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

// A signed bundle 1.0.0 "running" from apps/Kestrio.app, and the loopback step service.
struct Rig {
    Rig() {
        makeBundle(running, "1.0.0", &keys.secretKey);
        setup.bundle = running;
        setup.apiBase = [this] { return server.base(); };
        setup.session = std::make_shared<HttpSession>();
        setup.relaunch = [this](const fs::path& program) { relaunched = program; };
        setup.quit = [this] { quit = true; };
        setup.unpackLimits = {.maxEntries = 50, .maxTotal = 1024 * 1024, .maxRatio = 100};
        setup.startCheck = std::chrono::seconds(20);
    }

    // The zip of a bundle made in a scratch folder, shaped by `shape` after it is laid out.
    std::string releaseZip(const std::string& version, const SecretKey* key,
                           const std::function<void(const fs::path&)>& shape = {},
                           const std::string& program = {}, const std::string& top = "Kestrio.app") {
        const auto made = folder / ("made-" + std::to_string(++made_));
        makeBundle(made, version, key, program);
        if (shape)
            shape(made);
        return zipFolder(made, top);
    }

    void serve(std::string bytes) {
        server.reply({.status = 200, .contentType = "application/zip", .body = {{std::move(bytes)}}});
    }
    MacRelease release(const std::string& version) const { return {version, server.base() + "/Kestrio.zip"}; }

    TempFolder folder;
    fs::path apps = folder / "apps";
    fs::path running = apps / "Kestrio.app";
    BundleSignature::KeyPair keys = BundleSignature::generateKeys();
    StepServer server;
    Updater::Setup setup;
    std::optional<fs::path> relaunched;
    bool quit = false;
    int made_ = 0;
};

} // namespace kestrio::test

// The defaults store each KESTRIO_DEFAULTS value gives, with the config folder in a temporary one.

#include "Kestrio/Platform/DefaultsFactory.h"
#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"
#include "support/FactoryRow.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kestrio::test {
namespace {

// The order of the members matters: config takes its value from temp, so temp must be built first,
// and on the way out config is destroyed while the folder still exists.
class DefaultsSetting : public testing::TestWithParam<FactoryRow> {
protected:
    TempFolder temp;
    ScopedEnv config{"XDG_CONFIG_HOME", temp.path().string()};
};

TEST_P(DefaultsSetting, GivesItsStore) {
    const auto store = makeDefaults(GetParam().setting);
    expectBackend(*store, GetParam(), "KESTRIO_DEFAULTS", [&](const Defaults& backend) -> std::string {
        if (dynamic_cast<const DefaultsSimulated*>(&backend))
            return "simulated";
        // The type alone is not enough. The path must also lie under the temporary
        // XDG_CONFIG_HOME, otherwise the row reads "other" and fails.
        const auto* file = dynamic_cast<const DefaultsFile*>(&backend);
        return file && file->path() == temp / "Kestrio/settings.json" ? "file" : "other";
    });
    // The write succeeds exactly when the store has no unavailable reason, so the turned-off and
    // bad-setting rows must refuse it.
    EXPECT_EQ(store->set("showOrb", false), !unavailableReason(*store));
    // This has to follow the set above, since the write is what would make the folder. The
    // simulated store accepts the same write and still leaves nothing on disk.
    EXPECT_EQ(std::filesystem::exists(temp / "Kestrio"), GetParam().expected == "file")
        << "only the file store writes a file";
}

INSTANTIATE_TEST_SUITE_P(DefaultsFactory, DefaultsSetting,
                         testing::Values(FactoryRow{"unset", std::nullopt, "file"},
                                         FactoryRow{"empty", "", "file"}, FactoryRow{"file", "file", "file"},
                                         FactoryRow{"simulated", "simulated", "simulated"},
                                         FactoryRow{"none", "none", "turnedOff"},
                                         FactoryRow{"unknown", "memory", "badSetting"}),
                         rowName);

} // namespace
} // namespace kestrio::test

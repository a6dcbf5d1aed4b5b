#pragma once
// One row of a factory's table: a setting of its KESTRIO_* variable and the backend it gives,
// named either after the working backend or after the kind of reason an unavailable one carries.

#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

#include "support/RowName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrio::test {

struct FactoryRow : NamedRow {
    std::optional<std::string> setting; // nothing: the variable is unset
    std::string expected;               // "simulated", "x11" ... or "notInSession", "turnedOff", "badSetting"
};

inline std::string kindName(UnavailableReason::Kind kind) {
    switch (kind) {
    case UnavailableReason::Kind::notInSession:
        return "notInSession";
    case UnavailableReason::Kind::turnedOff:
        return "turnedOff";
    case UnavailableReason::Kind::badSetting:
        return "badSetting";
    }
    return "?";
}

// Checks the backend against the row: which one it is, and that an unavailable one says why in
// words that name what was refused. `working` names a backend that works.
template <class Facility, class Namer>
void expectBackend(Facility& backend, const FactoryRow& row, const std::string& variable, Namer working) {
    const UnavailableReason* reason = unavailableReason(backend);
    ASSERT_EQ(reason ? kindName(reason->kind) : working(backend), row.expected);
    if (!reason)
        return;
    switch (reason->kind) {
    case UnavailableReason::Kind::turnedOff:
        EXPECT_EQ(reason->detail, variable + "=none");
        break;
    case UnavailableReason::Kind::badSetting:
        EXPECT_THAT(reason->detail, testing::StartsWith(variable + "=\"" + row.setting.value_or("") + "\""));
        break;
    case UnavailableReason::Kind::notInSession:
        EXPECT_FALSE(reason->detail.empty());
        break;
    }
}

} // namespace kestrio::test

#pragma once
// Names the rows of a parameterised table after their `name` field.

#include <gtest/gtest.h>

#include <string>

namespace kestrio::test {

struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
inline constexpr RowName rowName;

} // namespace kestrio::test

#pragma once
// Rows of parameterised tables: each row type derives from NamedRow, which names the row's test
// (`test::rowName`) and is what GoogleTest prints for a failing row, in place of a dump of its
// bytes.

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <utility>

namespace kestrio::test {

// `struct SizeRow : test::NamedRow { double width; };`, written `SizeRow{"Wide", 1e4}`. The
// constructors keep the row an aggregate whose first initialiser is its name, without the braces
// clang asks for around a base that is an aggregate itself.
struct NamedRow {
    std::string name;

    NamedRow() = default;
    NamedRow(const char* rowName) : name(rowName) {}
    NamedRow(std::string rowName) : name(std::move(rowName)) {}

    // A template, so that it is more specialised than GoogleTest's catch-all printer, which would
    // otherwise win for every derived row.
    template <std::derived_from<NamedRow> Row>
    friend void PrintTo(const Row& row, std::ostream* out) {
        *out << row.name;
    }
};

struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};
inline constexpr RowName rowName;

} // namespace kestrio::test

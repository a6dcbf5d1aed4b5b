#pragma once
// A sum asked of a calculator ("what's 7 times 8?", "divide 96 by 8", "(6 + 9) × 4") as the keys a
// person presses for it, in order, "=" last: "7", "×", "8", "=".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::stepd::planner {

// The keys, one a digit, "." or one of "+", "−", "×", "÷", "%", "(", ")", "√", "π", "mod" and "=";
// none when the goal is not a sum: no number, no operation, or brackets that do not pair.
std::optional<std::vector<std::string>> keypadKeys(std::string_view goal);

// The key a calculator button stands for, from its name ("7", "7 7", "×", "*", "mod mod"); none for
// any other name.
std::optional<std::string> keyOfButton(std::string_view name);

} // namespace kestrio::stepd::planner

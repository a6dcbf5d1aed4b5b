#pragma once
// Sets (or unsets) an environment variable for a scope and restores what was there before.
// Only for tests that start no threads while it is in force.

#include <stdlib.h>

#include <optional>
#include <string>

namespace kestrio::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name(std::move(name)) {
        if (const char* old = ::getenv(this->name.c_str()))
            previous = old;
        apply(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { apply(previous); }

private:
    void apply(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::string name;
    std::optional<std::string> previous;
};

} // namespace kestrio::test

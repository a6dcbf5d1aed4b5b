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
        set(value);
    }
    // A null value unsets the variable.
    ScopedEnv(std::string name, const char* value) : ScopedEnv(std::move(name), text(value)) {}
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(previous); }

    // Changes the value again within the scope; the first value before it is what comes back.
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    void set(const char* value) { set(text(value)); }

private:
    static std::optional<std::string> text(const char* value) {
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::string name;
    std::optional<std::string> previous;
};

} // namespace kestrio::test

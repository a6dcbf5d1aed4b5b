#pragma once
// The request headers cpp-httplib hands over, as the wire checks take them.

#include "tools/stepd/StepService.h"

#include <httplib.h>

#include <cctype>

namespace kestrio::stepd {

// By lower-case name; a header sent twice is joined with ", ".
inline Headers lowerCaseHeaders(const httplib::Headers& headers) {
    Headers out;
    for (const auto& [name, value] : headers) {
        // cpp-httplib files the peer's and its own addresses among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto [at, fresh] = out.emplace(lower, value);
        if (!fresh)
            at->second += ", " + value;
    }
    return out;
}

} // namespace kestrio::stepd

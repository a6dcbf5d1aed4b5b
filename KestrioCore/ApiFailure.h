#pragma once
// Why a call to the step service failed. Thrown as a plain value; cancellation is not one of these.

#include <string>
#include <variant>

namespace kestrio {

struct ApiFailure {
    // The service answered with a status other than success; code is the body's code or "unknown".
    struct Refused {
        int status = 0;
        std::string code;
        bool operator==(const Refused&) const = default;
    };
    // The request did not get through: no connection, a timeout, any transport error.
    struct Network {
        bool operator==(const Network&) const = default;
    };
    // The answer could not be read, or the request could not be encoded.
    struct BadAnswer {
        bool operator==(const BadAnswer&) const = default;
    };

    std::variant<Refused, Network, BadAnswer> value;

    static ApiFailure refused(int status, std::string code) { return {Refused{status, std::move(code)}}; }
    static ApiFailure network() { return {Network{}}; }
    static ApiFailure badAnswer() { return {BadAnswer{}}; }
    bool operator==(const ApiFailure&) const = default;
};

} // namespace kestrio

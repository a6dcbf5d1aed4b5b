#pragma once
// The reusable pieces of the loopback step service: checking what a client sends against the
// wire rules, the error bodies of refused calls, the scripted answers of kestrio-stepd and the
// line it prints for every request, with the app key never in the clear.

#include "KestrioCore/DesktopStep.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::stepd {

// Request headers by lower-case name.
using Headers = std::map<std::string, std::string>;

// The first way a step request body breaks the wire rules, or absent when it keeps them.
std::optional<std::string> stepRequestViolation(std::string_view body);
// The same for the body of a key check: an object whose "appKey" is a string.
std::optional<std::string> keyRequestViolation(std::string_view body);
// The same for the headers of a POST: a JSON content type and no credential header (the app key
// travels only in the body).
std::optional<std::string> postHeadersViolation(const Headers& headers);
// The same for the latest-release GET, which carries no headers of the app's and no body.
std::optional<std::string> getRequestViolation(const Headers& headers, std::string_view body);

// The body of a refused call: {"error":{"code":...,"message":...}}.
std::string errorBody(std::string_view code, std::string_view message);

// One answer of kestrio-stepd: what it writes back for one request.
struct Answer {
    int status = 200;
    std::string contentType = "application/json"; // empty: no Content-Type header
    std::string body;
    int delayMs = 0;       // held back this long after the request arrived
    int speechDelayMs = 0; // the body after its first line, held back this much longer
    bool operator==(const Answer&) const = default;
};

// A script that cannot be used; what() says where and why.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a script: a JSON array of answers (format in tools/stepd/README.md). Throws ScriptError.
std::vector<Answer> parseScript(std::string_view text);

// The endpoints kestrio-stepd serves.
enum class Endpoint { step, key, latest };

// What the service answers when nothing is scripted: a done step, a valid key, no release.
Answer defaultAnswer(Endpoint endpoint);

// The answer for a request that breaks the wire rules: 400 with an error body naming the fault.
Answer invalidRequest(std::string_view violation);

// The JSON line printed for a received request: method, path, headers and the body as JSON.
// Every "appKey" value and every credential header reads "<redacted>"; a body that is not JSON is
// given by its size only, since a key could hide in it.
std::string requestLine(std::string_view method, std::string_view path, const Headers& headers,
                        std::string_view body);

} // namespace kestrio::stepd

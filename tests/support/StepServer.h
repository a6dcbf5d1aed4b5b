#pragma once
// A scripted HTTP/1.1 server on loopback for testing the step service client: each request takes
// the next queued reply, which can stream its body piece by piece, hold on gates, drop the
// connection at a chosen point or never end. Built on plain POSIX sockets so that every byte and
// every close happens exactly when the reply says.

#include "support/Gate.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrio::test {

// Part of a reply's body. `before`: the piece waits for this gate before it is written.
struct Piece {
    std::string bytes;
    Gate* before = nullptr;
};

// One scripted answer. Gates are the test's and must outlive the server (declare them first).
// The body goes out with a Content-Length when it is known up front (no gated piece, not endless,
// no drop), else chunked, one chunk per piece; a 204 sends no body. An empty piece sends nothing.
struct Reply {
    int status = 200;
    std::string contentType = "application/json";             // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers; // further head lines, as given
    std::vector<Piece> body;                                  // written in order, each sent at once
    Gate* beforeHead = nullptr; // the head waits for this gate (slow first bytes)
    enum class Drop {
        none,
        beforeHead, // close the connection without answering
        afterHead,  // send the head, then close
        midBody,    // send the pieces, then close without finishing the body
    } drop = Drop::none;
    // After the pieces, written again and again until the client goes away; stops by itself, ending
    // the body, after about 256 MiB.
    std::optional<std::string> endless;
};

// A request as the server received it.
struct Received {
    std::string method;
    std::string path;                           // the request target as sent, query included
    std::map<std::string, std::string> headers; // lower-case names; repeated headers joined with ", "
    std::string body;                           // chunked request bodies decoded
};

// Listens on 127.0.0.1 on a free port from construction to destruction, a thread per connection.
class StepServer {
public:
    StepServer();
    // Stops and joins every thread, also while a reply waits on a gate that never opens.
    ~StepServer();
    StepServer(const StepServer&) = delete;
    StepServer& operator=(const StepServer&) = delete;

    std::string base() const; // "http://127.0.0.1:<port>"
    int port() const;

    // Queued; each request (any path) takes the next. With none left the request is answered 500
    // with an error body whose code is "unscripted".
    void reply(Reply reply);
    std::vector<Received> received() const;
    // Whether `count` requests have arrived within `seconds`.
    bool waitForRequests(std::size_t count, double seconds);
    // Replies whose client went away before the body was finished (the server's own drops and a
    // stop do not count).
    int abandoned() const;
    bool waitForAbandoned(int count, double seconds);

private:
    struct State;
    std::unique_ptr<State> state;
};

// A plain JSON reply: application/json, the lines joined with "\n" into one piece.
Reply jsonReply(std::string firstLine, std::vector<std::string> moreLines = {});
// An event stream: text/event-stream, one piece per line, each ending in "\n".
Reply streamReply(std::vector<std::string> lines);
// A refused call: `status` with the error body {"error":{"code":code,"message":message}}.
Reply errorReply(int status, std::string code, std::string message = "refused");

} // namespace kestrio::test

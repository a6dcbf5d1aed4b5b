#pragma once
// One HTTP exchange over libcurl, driven by a thread of its own so that a stop ends it within
// milliseconds. The body is read on demand, line by line, with backpressure: what nobody reads
// stays on the wire instead of piling up in memory.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kestrio {

// Settings and caches shared by the exchanges of one client (DNS and TLS sessions).
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    static std::shared_ptr<HttpSession> shared();

    void* shareHandle() const { return share; }

private:
    void* share = nullptr;
    std::mutex locks[8];
    friend struct HttpSessionLocks;
};

struct HttpRequest {
    std::string url;
    bool post = false;
    std::vector<std::string> headers; // "name: value"
    std::string body;
    double timeout = 25; // the longest wait without data, in seconds
};

struct HttpHead {
    int status = 0;
    std::string contentType;
};

class HttpExchange {
public:
    // Starts the exchange at once. Lines longer than `maxLine` bytes end the body as unreadable.
    HttpExchange(std::shared_ptr<HttpSession> session, HttpRequest request, std::size_t maxLine);
    // Aborts the transfer if it is still running and waits for its thread.
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // The response head. Throws ApiFailure::network() when the exchange failed or timed out
    // first, and Cancelled (after aborting the transfer) when `stop` fires.
    HttpHead head(std::stop_token stop = {});

    // The next body line without its line break ("\n" or "\r\n"); nothing at the end of the
    // body. Lines already received come first; then a failed transfer throws
    // ApiFailure::network(), a line over the limit ApiFailure::badAnswer(), and a stop Cancelled.
    std::optional<std::string> readLine(std::stop_token stop = {});

    // The body's next bytes as they arrive, line breaks or not; nothing at the end of the body.
    // Failures as for readLine.
    std::optional<std::string> readSome(std::stop_token stop = {});

    // The rest of the body; more than `limit` bytes throw ApiFailure::badAnswer().
    std::string readAll(std::size_t limit, std::stop_token stop = {});

    // Ends the transfer; waiting readers wake and throw Cancelled.
    void abort();

private:
    enum class Outcome { running, complete, failed, cancelled, overflow };
    struct Transfer;

    void run(std::stop_token stop);
    std::size_t received(const char* data, std::size_t size);
    void settleHead(void* easy);
    void waitFor(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, auto ready);
    [[noreturn]] void throwOutcome() const;

    const std::shared_ptr<HttpSession> session;
    const HttpRequest request;
    const std::size_t maxLine;

    std::mutex mutex;
    std::condition_variable_any changed;
    std::string buffer;            // received, not yet read
    std::size_t completeLines = 0; // line feeds in buffer
    std::size_t tailLength = 0;    // bytes after the last line feed
    std::optional<HttpHead> knownHead;
    Outcome outcome = Outcome::running;
    bool paused = false;    // the transfer waits for the reader to make room
    bool wantsMore = false; // the reader made room
    void* wakeHandle = nullptr;

    std::jthread worker; // last: started once everything above exists
};

} // namespace kestrio

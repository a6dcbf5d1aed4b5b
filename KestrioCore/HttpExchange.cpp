/*
 * Runs one HTTP request on its own worker thread and lets other threads read the response as it
 * arrives, by line, by chunk or whole. The worker drives a libcurl multi handle in `run`; its
 * write callback fills `buffer` through `received`, and the reading methods empty it, all under
 * one mutex. When too much is unread the transfer pauses, and a reader sets `wantsMore` and wakes
 * the worker to resume it. `outcome` leaves `running` when the transfer ends or overflows, which
 * releases waiting readers. Exchanges that use the same session share its DNS and TLS session
 * caches.
 */
#include "KestrioCore/HttpExchange.h"

#include "KestrioCore/ApiFailure.h"
#include "KestrioCore/Cancelled.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kestrio {

namespace {

using Clock = std::chrono::steady_clock;

// Above this much unread body with a whole line waiting, the transfer pauses until it is read.
constexpr std::size_t highWater = 256 * 1024;
constexpr long maxConnectMilliseconds = 10'000;

void initialiseCurl() {
    // A static local is initialised once even if several threads arrive together, and the result
    // is kept, so after a failure each later call throws too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        throw std::runtime_error("libcurl could not be initialised");
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// ---- HttpSession ----

struct HttpSessionLocks {
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // libcurl passes back the session given as user data and names the kind of data it wants.
        // Separate kinds get separate mutexes, so a DNS lookup doesn't wait for a TLS session.
        static_cast<HttpSession*>(user)->locks[static_cast<std::size_t>(data) % 8].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<HttpSession*>(user)->locks[static_cast<std::size_t>(data) % 8].unlock();
    }
};

HttpSession::HttpSession() {
    initialiseCurl();
    CURLSH* handle = curl_share_init();
    if (!handle)
        throw std::runtime_error("libcurl share handle");
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &HttpSessionLocks::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &HttpSessionLocks::unlock);
    // libcurl keeps this raw pointer for its lock callbacks, so the session must stay at the same
    // address for as long as the share handle exists.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    share = handle;
}

HttpSession::~HttpSession() {
    curl_share_cleanup(static_cast<CURLSH*>(share));
}

std::shared_ptr<HttpSession> HttpSession::shared() {
    // One session for the whole process, created at first use. Exchanges hold it by shared
    // pointer.
    static const auto session = std::make_shared<HttpSession>();
    return session;
}

// ---- HttpExchange ----

HttpExchange::HttpExchange(std::shared_ptr<HttpSession> httpSession, HttpRequest httpRequest,
                           std::size_t lineLimit)
    : session(std::move(httpSession)), request(std::move(httpRequest)), maxLine(lineLimit),
      worker([this](std::stop_token stop) { run(stop); }) {}

// Without the stop request the join would last until the transfer ended by itself or timed out.
HttpExchange::~HttpExchange() {
    worker.request_stop();
    // The jthread joins here, before the members it uses go.
}

// Only asks: the worker ends the transfer on its own thread and then sets the outcome, so readers
// may still see `running` for a moment.
void HttpExchange::abort() {
    worker.request_stop();
}

void HttpExchange::waitFor(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, auto ready) {
    // The wait returns the condition's last value, so data that is already there is still
    // delivered after a stop. Only a stop with nothing ready cancels, and that aborts the whole
    // exchange, not just this read. The lock is released first, since `abort` can run stop
    // callbacks on this thread.
    if (!changed.wait(lock, stop, ready)) {
        lock.unlock();
        abort();
        throw Cancelled{};
    }
}

// Call only once the outcome is neither `running` nor `complete`; both would fall to the default
// and look like a network failure.
void HttpExchange::throwOutcome() const {
    switch (outcome) {
    case Outcome::cancelled:
        throw Cancelled{};
    case Outcome::overflow:
        throw ApiFailure::badAnswer();
    default:
        throw ApiFailure::network();
    }
}

HttpHead HttpExchange::head(std::stop_token stop) {
    std::unique_lock lock(mutex);
    // The head becomes known with the first body byte or at successful completion, not as headers
    // arrive. Once known, it is returned even if the transfer fails later.
    waitFor(lock, stop, [&] { return knownHead || outcome != Outcome::running; });
    if (!knownHead)
        throwOutcome();
    return *knownHead;
}

std::optional<std::string> HttpExchange::readLine(std::stop_token stop) {
    std::unique_lock lock(mutex);
    waitFor(lock, stop, [&] { return completeLines > 0 || outcome != Outcome::running; });
    // Whole lines that arrived before a failure are handed out first; the failure shows only when
    // none are left. An unfinished last line is returned only after a complete transfer.
    if (completeLines == 0) {
        if (outcome != Outcome::complete)
            throwOutcome();
        if (buffer.empty())
            return std::nullopt;
        std::string last = std::move(buffer); // a final line without a line break
        buffer.clear();
        tailLength = 0;
        return last;
    }
    const std::size_t end = buffer.find('\n');
    // The line feed is removed but not returned, and a carriage return before it is dropped as
    // well. `tailLength` stays as it is, because it counts only the bytes after the last line
    // feed.
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    --completeLines;
    if (line.ends_with('\r'))
        line.pop_back();
    // With no whole line left, what is held back is the rest of a long line: let it in.
    if (paused && (buffer.size() < highWater || completeLines == 0) && !wantsMore) {
        wantsMore = true;
        if (wakeHandle)
            curl_multi_wakeup(static_cast<CURLM*>(wakeHandle));
    }
    return line;
}

std::optional<std::string> HttpExchange::readSome(std::stop_token stop) {
    std::unique_lock lock(mutex);
    waitFor(lock, stop, [&] { return !buffer.empty() || outcome != Outcome::running; });
    if (buffer.empty()) {
        if (outcome != Outcome::complete)
            throwOutcome();
        return std::nullopt;
    }
    // Takes everything at once, so the line bookkeeping restarts from zero to match the empty
    // buffer.
    std::string bytes = std::move(buffer);
    buffer.clear();
    completeLines = 0;
    tailLength = 0;
    if (paused && !wantsMore) {
        wantsMore = true;
        if (wakeHandle)
            curl_multi_wakeup(static_cast<CURLM*>(wakeHandle));
    }
    return bytes;
}

std::string HttpExchange::readAll(std::size_t limit, std::stop_token stop) {
    std::string body;
    std::unique_lock lock(mutex);
    for (;;) {
        // Each pass drains the buffer into `body`, which keeps the transfer moving for bodies
        // larger than the high-water mark.
        waitFor(lock, stop, [&] { return !buffer.empty() || outcome != Outcome::running; });
        body += buffer;
        buffer.clear();
        completeLines = 0;
        tailLength = 0;
        // Checked on every pass, so an oversized body is refused as it grows and not only at its
        // end.
        if (body.size() > limit)
            throw ApiFailure::badAnswer();
        // The outcome is read under the same lock as the drain, so once it has left `running` no
        // bytes are still to come.
        if (outcome != Outcome::running) {
            if (outcome != Outcome::complete)
                throwOutcome();
            return body;
        }
        if (paused && !wantsMore) {
            wantsMore = true;
            if (wakeHandle)
                curl_multi_wakeup(static_cast<CURLM*>(wakeHandle));
        }
    }
}

// The caller must hold `mutex`. The content type pointer belongs to libcurl, so its text is copied
// into the head.
void HttpExchange::settleHead(void* easy) {
    long status = 0;
    char* type = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_CONTENT_TYPE, &type);
    knownHead = HttpHead{static_cast<int>(status), type ? type : ""};
}

// Called on the worker thread from inside curl_multi_perform.
std::size_t HttpExchange::received(const char* data, std::size_t size) {
    std::lock_guard lock(mutex);
    // Pausing needs a whole line as well as a full buffer. If a single long line could pause the
    // transfer, a line reader would wait for an end that is being held back.
    if (buffer.size() >= highWater && completeLines > 0) {
        paused = true;
        return CURL_WRITEFUNC_PAUSE; // curl keeps the bytes and offers them again later
    }
    const auto* lastFeed = static_cast<const char*>(memrchr(data, '\n', size));
    // Example: "ab\ncd" adds one complete line and leaves a tail of 2; a following "ef" has no
    // line feed and raises the tail to 4.
    if (lastFeed) {
        completeLines += static_cast<std::size_t>(std::count(data, lastFeed + 1, '\n'));
        tailLength = static_cast<std::size_t>(data + size - lastFeed - 1);
    } else {
        tailLength += size;
    }
    if (tailLength > maxLine) {
        outcome = Outcome::overflow;
        changed.notify_all();
        return 0; // ends the transfer with a write error
    }
    buffer.append(data, size);
    changed.notify_all();
    return size;
}

// Body of the worker thread. The curl handles are used only here, apart from wakeups, which
// libcurl allows from other threads.
void HttpExchange::run(std::stop_token stop) {
    struct Context {
        HttpExchange* exchange;
        Clock::time_point lastData = Clock::now();
        CURL* easy = nullptr;
        curl_off_t uploaded = 0;
    } context{this};

    // For setup errors before the loop: readers may already be waiting and need an outcome and a
    // notification.
    const auto fail = [this](Outcome why) {
        std::lock_guard lock(mutex);
        if (outcome == Outcome::running)
            outcome = why;
        changed.notify_all();
    };

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (!easy || !multi)
        return fail(Outcome::failed);
    context.easy = easy.get();

    for (const auto& header : request.headers)
        if (auto* appended = curl_slist_append(headers.get(), header.c_str())) {
            // Appending returns the head of the list, usually the same pointer as before. Without
            // the release, `reset` would free the very list it is about to keep. On failure the
            // old list stays owned.
            headers.release();
            headers.reset(appended);
        }
    // Large bodies would otherwise wait a second for "100 Continue".
    if (auto* appended = curl_slist_append(headers.get(), "Expect:")) {
        headers.release();
        headers.reset(appended);
    }

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // The first URL may be plain http, but a redirect is followed only to https, at most five
    // times.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_SHARE, session->shareHandle());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     std::min(maxConnectMilliseconds, static_cast<long>(request.timeout * 1000)));
    if (request.post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // libcurl doesn't copy this body. It lives in `request`, a member that outlasts the
        // worker.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t size, void* user) -> size_t {
            auto* c = static_cast<Context*>(user);
            c->lastData = Clock::now();
            {
                std::lock_guard lock(c->exchange->mutex);
                // Settled at the first body byte, when the status and type are those of the
                // response being delivered. The lock is released before `received`, which takes it
                // again.
                if (!c->exchange->knownHead)
                    c->exchange->settleHead(c->easy);
            }
            return c->exchange->received(data, size);
        });
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(
        e, CURLOPT_HEADERFUNCTION, +[](char*, size_t, size_t size, void* user) -> size_t {
            static_cast<Context*>(user)->lastData = Clock::now();
            return size;
        });
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(
        e, CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) -> int {
            auto* c = static_cast<Context*>(user);
            // libcurl calls this regularly even when nothing moves, so only a changed upload count
            // counts as activity. A slow but steady upload therefore doesn't time out.
            if (uploaded != c->uploaded) {
                c->uploaded = uploaded;
                c->lastData = Clock::now();
            }
            return 0;
        });

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        return fail(Outcome::failed);
    {
        std::lock_guard lock(mutex);
        wakeHandle = multi.get();
    }
    // Cuts the poll short when a stop arrives. A wakeup sent between the stop check and the poll
    // isn't lost: libcurl makes the next poll return at once. Declared after `multi`, the callback
    // is gone before the handle is freed.
    std::stop_callback wake(stop, [&] { curl_multi_wakeup(multi.get()); });

    const auto timeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(request.timeout));
    Outcome result = Outcome::running;
    CURLcode code = CURLE_OK;
    while (result == Outcome::running) {
        if (stop.stop_requested()) {
            result = Outcome::cancelled;
            break;
        }
        bool resume = false;
        bool waiting = false;
        {
            std::lock_guard lock(mutex);
            if (outcome == Outcome::overflow) {
                result = Outcome::overflow;
                break;
            }
            if (wantsMore) {
                wantsMore = false;
                paused = false;
                resume = true;
            }
            waiting = paused;
        }
        if (resume) {
            // The pause was the reader's doing, so the idle clock restarts instead of charging
            // that time to the server.
            context.lastData = Clock::now();
            curl_easy_pause(e, CURLPAUSE_CONT); // may deliver the held-back bytes right here
        }

        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = Outcome::failed;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                result = code == CURLE_OK ? Outcome::complete : Outcome::failed;
            }
        if (result != Outcome::running)
            break;

        // Time without data runs only while the transfer is not held back by its reader.
        auto wait = std::chrono::milliseconds(1000);
        // The timeout limits silence, not total duration. With a timeout of 30 s and 29.6 s idle,
        // the poll lasts 400 ms. Rounding up keeps a remainder below a millisecond from becoming a
        // zero wait that spins.
        if (!waiting) {
            const auto idle = Clock::now() - context.lastData;
            if (idle >= timeout) {
                result = Outcome::failed;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(timeout - idle));
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    {
        std::lock_guard lock(mutex);
        // Cleared under the lock, so a reader can't wake a handle that is about to be freed.
        wakeHandle = nullptr;
        // A response without a body doesn't reach the write callback, so its head is settled here.
        if (result == Outcome::complete && !knownHead)
            settleHead(e);
        // An overflow set in `received` also ends the transfer with a curl error; keeping the
        // earlier outcome preserves the real reason. Cancellation alone overrides it.
        if (outcome == Outcome::running || result == Outcome::cancelled)
            outcome = result;
        changed.notify_all();
    }
    curl_multi_remove_handle(multi.get(), e);
}

} // namespace kestrio

/*
 * Serves scripted HTTP/1.1 replies on a loopback port, including delayed, cut-off and endless
 * ones. An acceptor thread starts a thread for each connection, which reads a request, records it,
 * takes the next queued reply and writes it, and repeats this while the connection stays open. A
 * reply must be queued before its request arrives, or the client gets a 500. Gates hold back a
 * reply's head or a piece of its body, and a client that hangs up meanwhile counts as abandoned.
 * Stopping uses a stop token for gate waits and a wake descriptor for polls.
 */
#include "support/StepServer.h"

#include "tools/stepd/StepService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrio::test {

namespace {

// An owned file descriptor, closed exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    // The source is left with -1, so its destructor does not close the descriptor that now belongs
    // to this object.
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this test, assigning an object to itself would close its descriptor and lose it.
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd; }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        // A second reset then does nothing. Closing the same number twice could hit a descriptor
        // that was opened in between.
        fd = -1;
    }

private:
    int fd = -1;
};

// Reads errno, so it must be called before anything else can change it after the failing call.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Checked before each further read, so the buffer can exceed it by up to one read of 64 KiB.
constexpr std::size_t maxHead = 64 * 1024;
constexpr std::size_t maxBody = 64 * 1024 * 1024;
constexpr std::size_t endlessLimit = 256 * 1024 * 1024;
constexpr std::size_t endlessBlock = 64 * 1024;

// How a wait or a transfer on a connection ended.
enum class Io { ok, gone, stopped };

// The write adds to the eventfd's counter. The counter is not read back here, so the descriptor
// stays readable for every thread that polls it later.
void signal(int eventFd) {
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Waits for the first of the descriptors to be ready; EINTR is not an answer.
void pollAll(pollfd* fds, nfds_t count) {
    while (::poll(fds, count, -1) < 0) {
        if (errno != EINTR)
            fail("poll");
    }
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The result is a view into the caller's text and lives no longer than that. Text made only of
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text must be a number: "12a" stops at the letter and is absent, as are empty text and
// a value too large for size_t. In base 16, "1a" gives 26.
std::optional<std::size_t> number(std::string_view text, int base) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The size goes first in hexadecimal, so 26 bytes start with "1a". Empty text would give "0", an
// empty line and so the end of the body, which is why empty pieces are skipped before they get
// here.
std::string chunk(std::string_view bytes) {
    // A 64-bit size needs at most 16 hexadecimal digits, so the conversion always fits.
    char size[20];
    auto [end, error] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
    std::string out(size, end);
    out += "\r\n";
    out += bytes;
    out += "\r\n";
    return out;
}

// One accepted connection: reads requests and writes replies. Every wait also watches the
// server's wake descriptor, so a stopping server ends it at once.
class Connection {
public:
    Connection(Fd socket, int wake, std::stop_token stop)
        : socket(std::move(socket)), wake(wake), stop(stop) {}

    // The next request; absent when the client closed, broke the protocol or the server stops.
    std::optional<Received> readRequest() {
        std::size_t headEnd;
        // The buffer is searched before reading, because a previous read may already have brought
        // in this whole request.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > maxHead || fill() != Io::ok)
                return std::nullopt;
        }
        Received request;
        std::string_view head = std::string_view(buffer).substr(0, headEnd);
        // A head without fields has no line break left in it; find() then gives npos and the
        // minimum makes the whole head the request line.
        const auto lineEnd = std::min(head.find("\r\n"), head.size());
        const std::string_view requestLine = head.substr(0, lineEnd);
        // Splits at the first and the last space: "GET /a HTTP/1.1" gives the method GET and the
        // path /a. With fewer than two spaces the request is refused.
        const auto space1 = requestLine.find(' ');
        const auto space2 = requestLine.rfind(' ');
        if (space1 == std::string_view::npos || space1 == space2)
            return std::nullopt;
        request.method = requestLine.substr(0, space1);
        request.path = requestLine.substr(space1 + 1, space2 - space1 - 1);
        for (auto rest = head.substr(std::min(lineEnd + 2, head.size())); !rest.empty();) {
            const auto end = std::min(rest.find("\r\n"), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 2, rest.size()));
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            const std::string name = lowerCase(trimmed(line.substr(0, colon)));
            const std::string value(trimmed(line.substr(colon + 1)));
            // Names are stored in lower case, so lookups must use lower case too. A repeated field
            // is joined to the first with a comma, so "a" and then "b" become "a, b".
            auto [at, fresh] = request.headers.emplace(name, value);
            if (!fresh)
                at->second += ", " + value;
        }
        // `head` and the views cut from it point into the buffer, so this must come after their
        // last use. What remains is the body or the next request.
        buffer.erase(0, headEnd + 4);

        auto header = [&](const char* name) {
            auto it = request.headers.find(name);
            return it == request.headers.end() ? std::string() : lowerCase(it->second);
        };
        // libcurl asks before sending a large body and waits a while for the answer.
        if (header("expect") == "100-continue" && write("HTTP/1.1 100 Continue\r\n\r\n") != Io::ok)
            return std::nullopt;
        // Chunked framing is tested first and so wins over a Content-Length. A request with
        // neither has an empty body.
        if (header("transfer-encoding").find("chunked") != std::string::npos) {
            if (!readChunked(request.body))
                return std::nullopt;
        } else if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
            const auto size = number(length->second, 10);
            // The limit is tested before need(), so an oversized length is refused without waiting
            // for its bytes.
            if (!size || *size > maxBody || !need(*size))
                return std::nullopt;
            request.body = buffer.substr(0, *size);
            buffer.erase(0, *size);
        }
        return request;
    }

    // Writes all of `bytes`, waiting while the client's window is full.
    Io write(std::string_view bytes) {
        while (!bytes.empty()) {
            if (stop.stop_requested())
                return Io::stopped;
            // MSG_DONTWAIT makes a full window return EAGAIN, so the waiting happens in the poll
            // below, which also sees the server stop. MSG_NOSIGNAL turns a closed peer into an
            // error instead of a SIGPIPE that would end the test program.
            const ssize_t sent =
                ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                // The kernel may take only part of the bytes; the loop goes on with the rest.
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd fds[] = {{socket.get(), POLLOUT, 0}, {wake, POLLIN, 0}};
                pollAll(fds, 2);
                if (fds[1].revents != 0)
                    return Io::stopped;
            } else if (!(sent < 0 && errno == EINTR)) {
                return Io::gone;
            }
        }
        return Io::ok;
    }

    // Waits for the gate, and meanwhile watches whether the client hangs up.
    Io waitFor(Gate& gate) {
        if (gate.isOpen())
            return Io::ok;
        // A gate can only be waited for with a stop token and a socket only with poll, so a second
        // thread polls the socket and turns a hang-up into a stop. This descriptor ends that
        // thread when the gate wait finishes first.
        Fd done(::eventfd(0, EFD_CLOEXEC));
        if (done.get() < 0)
            fail("eventfd");
        std::stop_source waiting;
        // The server's own stop is passed on to the same source, so one token covers both reasons
        // to give up.
        std::stop_callback onStop(stop, [&] { waiting.request_stop(); });
        std::atomic<bool> gone = false;
        std::jthread watcher([&] {
            // POLLRDHUP also reports a client that closed only its sending side, so that counts as
            // gone too.
            pollfd fds[] = {{socket.get(), POLLRDHUP, 0}, {done.get(), POLLIN, 0}};
            pollAll(fds, 2);
            if (fds[0].revents != 0) {
                gone = true;
                waiting.request_stop();
            }
        });
        const bool opened = gate.wait(waiting.get_token());
        // The watcher uses locals of this function, so it is woken and joined before they go out
        // of scope; after the join `gone` has its final value.
        signal(done.get());
        watcher.join();
        // An opened gate wins even if the client hung up at the same time; a later write can still
        // report the hang-up.
        if (opened)
            return Io::ok;
        return gone ? Io::gone : Io::stopped;
    }

    bool stopRequested() const { return stop.stop_requested(); }

private:
    Io fill() {
        pollfd fds[] = {{socket.get(), POLLIN, 0}, {wake, POLLIN, 0}};
        pollAll(fds, 2);
        // The wake descriptor is looked at first, so a stopping server ends the connection even
        // when more bytes are waiting.
        if (fds[1].revents != 0)
            return Io::stopped;
        char bytes[64 * 1024];
        while (true) {
            const ssize_t got = ::recv(socket.get(), bytes, sizeof bytes, 0);
            if (got > 0) {
                buffer.append(bytes, static_cast<std::size_t>(got));
                return Io::ok;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means that the client closed its side in order; any error other than EINTR is
            // treated the same way.
            return Io::gone;
        }
    }

    bool need(std::size_t size) {
        while (buffer.size() < size) {
            if (fill() != Io::ok)
                return false;
        }
        return true;
    }

    // Returns the line without its line break. An empty line is an empty string, not an absent
    // one, and readChunked() relies on that difference to find the end of the trailer.
    std::optional<std::string> readLine() {
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
            if (buffer.size() > maxHead || fill() != Io::ok)
                return std::nullopt;
        }
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return line;
    }

    bool readChunked(std::string& body) {
        while (true) {
            const auto line = readLine();
            if (!line)
                return false;
            // Anything after a semicolon is a chunk extension and is ignored. Without one, find()
            // gives npos and the whole line is read as the size.
            const auto size = number(trimmed(std::string_view(*line).substr(0, line->find(';'))), 16);
            if (!size || body.size() + *size > maxBody)
                return false;
            if (*size == 0) {
                // Trailer fields until the empty line.
                for (auto trailer = readLine(); trailer; trailer = readLine())
                    if (trailer->empty())
                        return true;
                return false;
            }
            // The two extra bytes are the line break behind the chunk's data. For "5", "hello"
            // this waits for 7 bytes, keeps 5 and removes all 7, so the buffer starts at the next
            // size line.
            if (!need(*size + 2))
                return false;
            body.append(buffer, 0, *size);
            buffer.erase(0, *size + 2);
        }
    }

    Fd socket;
    int wake;
    std::stop_token stop;
    std::string buffer; // bytes received and not yet consumed
};

} // namespace

// The acceptor and the connection threads use this object through a plain pointer, so they must be
// joined before it goes away, which ~StepServer() does.
struct StepServer::State {
    Fd listener;
    Fd wake; // readable for good once the server stops
    int port = 0;
    std::stop_source stopping;

    // Guards the replies, the requests and the abandoned count; `changed` is notified when a
    // request arrives or a client is found gone.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Reply> replies;
    std::vector<Received> requests;
    int abandoned = 0;

    // Guards only the list of threads. Connection threads never take it, so the destructor can
    // hold it while it joins them.
    std::mutex connectionsMutex;
    std::vector<std::jthread> connections;
    std::jthread acceptor;

    void acceptLoop() {
        while (true) {
            pollfd fds[] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            pollAll(fds, 2);
            if (fds[1].revents != 0)
                return;
            Fd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (socket.get() < 0)
                continue; // the client gave up before it was accepted, or a signal came
            // Each piece goes out when it is written, not when the kernel has gathered enough.
            const int on = 1;
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // A thread whose connection has ended stays in the list until the server is destroyed.
            std::lock_guard lock(connectionsMutex);
            connections.emplace_back(
                [this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
        }
    }

    void serve(Fd socket) {
        Connection connection(std::move(socket), wake.get(), stopping.get_token());
        while (auto request = connection.readRequest()) {
            // The header is read here because the request is moved away by take() below.
            auto it = request->headers.find("connection");
            const bool close =
                it != request->headers.end() && lowerCase(it->second).find("close") != std::string::npos;
            const Reply reply = take(std::move(*request));
            if (!answer(connection, reply) || close)
                return;
        }
    }

    Reply take(Received request) {
        // The request is recorded and its reply taken under one lock, so requests on several
        // connections get the replies in the order in which they are recorded. The notification
        // comes before the reply is written, so waitForRequests() can return while the client
        // still waits.
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        Reply reply = errorReply(500, "unscripted", "no reply was scripted for this request");
        if (!replies.empty()) {
            reply = std::move(replies.front());
            replies.pop_front();
        }
        changed.notify_all();
        return reply;
    }

    // Writes the reply; false when the connection is to be closed.
    bool answer(Connection& connection, const Reply& reply) {
        // Only a client that hung up counts as abandoned, not a server stop. It returns false in
        // both cases, so callers can return its result directly.
        auto ended = [&](Io io) {
            if (io == Io::gone) {
                std::lock_guard lock(mutex);
                ++abandoned;
                changed.notify_all();
            }
            return false;
        };
        if (reply.beforeHead)
            if (Io io = connection.waitFor(*reply.beforeHead); io != Io::ok)
                return ended(io);
        if (reply.drop == Reply::Drop::beforeHead)
            return false;

        // HTTP allows no body for these statuses, so neither a length nor chunked framing is
        // announced.
        const bool bodyless = reply.status == 204 || reply.status == 304 || reply.status < 200;
        // A length is announced only if the body goes out complete, without a gate or a drop. In
        // the other cases chunked framing lets the client notice a body that breaks off, because
        // the closing zero chunk is absent.
        const bool known = reply.drop == Reply::Drop::none && !reply.endless &&
                           std::ranges::none_of(reply.body, [](const Piece& piece) { return piece.before; });
        const bool chunked = !bodyless && !known;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        if (!reply.contentType.empty())
            head += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        if (chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else if (!bodyless) {
            std::size_t length = 0;
            for (const auto& piece : reply.body)
                length += piece.bytes.size();
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        head += "\r\n";
        if (Io io = connection.write(head); io != Io::ok)
            return ended(io);
        if (reply.drop == Reply::Drop::afterHead)
            return false;
        if (bodyless)
            return reply.drop == Reply::Drop::none;

        for (const auto& piece : reply.body) {
            if (piece.before)
                if (Io io = connection.waitFor(*piece.before); io != Io::ok)
                    return ended(io);
            if (piece.bytes.empty())
                continue; // an empty chunk would end the body
            if (Io io = connection.write(chunked ? chunk(piece.bytes) : piece.bytes); io != Io::ok)
                return ended(io);
        }
        // Leaves before the zero chunk is written, so the client has seen each piece but not the
        // end of the body.
        if (reply.drop == Reply::Drop::midBody)
            return false;
        if (reply.endless && !reply.endless->empty()) {
            // Repeats the text until the block has at least 64 KiB, so a short text does not need
            // one write each time: 10 bytes are repeated 6554 times and give 65540.
            std::string block;
            while (block.size() < endlessBlock)
                block += *reply.endless;
            const std::string framed = chunk(block);
            // Counts the text without its framing and stops at 256 MiB, so a client that keeps
            // reading still gets an end.
            for (std::size_t sent = 0; sent < endlessLimit; sent += block.size())
                if (Io io = connection.write(framed); io != Io::ok)
                    return ended(io);
        }
        if (chunked)
            if (Io io = connection.write("0\r\n\r\n"); io != Io::ok)
                return ended(io);
        return true;
    }
};

StepServer::StepServer() : state(std::make_unique<State>()) {
    state->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (state->wake.get() < 0)
        fail("eventfd");
    state->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0)
        fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the kernel picks a free port
    // getsockname() reads this as the room available and writes back the size used, so it cannot
    // be a constant.
    socklen_t size = sizeof address;
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), size) < 0)
        fail("bind");
    if (::listen(state->listener.get(), SOMAXCONN) < 0)
        fail("listen");
    // Overwrites `address` with the one really bound, which holds the port that the kernel chose.
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &size) < 0)
        fail("getsockname");
    state->port = ntohs(address.sin_port);
    // Started last, when both descriptors and the port are set. The socket already listens, so a
    // client that connects before the thread runs is queued by the kernel.
    state->acceptor = std::jthread([state = state.get()] { state->acceptLoop(); });
}

StepServer::~StepServer() {
    // The token ends waits for a gate and the wake descriptor ends polls; a connection may be in
    // either, so both are needed.
    state->stopping.request_stop();
    signal(state->wake.get());
    // Joined before the list is cleared, so no connection can be added while the others are being
    // joined.
    state->acceptor.join();
    std::lock_guard lock(state->connectionsMutex);
    state->connections.clear(); // joins each
}

std::string StepServer::base() const {
    return "http://127.0.0.1:" + std::to_string(state->port);
}

int StepServer::port() const {
    return state->port;
}

void StepServer::reply(Reply reply) {
    std::lock_guard lock(state->mutex);
    state->replies.push_back(std::move(reply));
}

std::vector<Received> StepServer::received() const {
    std::lock_guard lock(state->mutex);
    return state->requests;
}

// `count` is the total since the server started, not the number of new requests. False means that
// the time ran out first.
bool StepServer::waitForRequests(std::size_t count, double seconds) {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return state->requests.size() >= count; });
}

int StepServer::abandoned() const {
    std::lock_guard lock(state->mutex);
    return state->abandoned;
}

bool StepServer::waitForAbandoned(int count, double seconds) {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                   [&] { return state->abandoned >= count; });
}

// Joins the lines into a single piece with no line break after the last, so the reply goes out
// with a Content-Length unless the test adds a gate, a drop or an endless part.
Reply jsonReply(std::string firstLine, std::vector<std::string> moreLines) {
    std::string body = std::move(firstLine);
    for (auto& line : moreLines)
        body += "\n" + line;
    Reply reply;
    reply.body.push_back({std::move(body)});
    return reply;
}

// Each line becomes a piece of its own, so a test can put a gate before any of them. An empty
// string becomes a bare line break, which ends an event in an event stream.
Reply streamReply(std::vector<std::string> lines) {
    Reply reply;
    reply.contentType = "text/event-stream";
    for (auto& line : lines)
        reply.body.push_back({std::move(line) + "\n"});
    return reply;
}

// The body comes from the step service's own builder, so errors here have the same form as its
// errors.
Reply errorReply(int status, std::string code, std::string message) {
    Reply reply;
    reply.status = status;
    reply.body.push_back({stepd::errorBody(code, message)});
    return reply;
}

} // namespace kestrio::test

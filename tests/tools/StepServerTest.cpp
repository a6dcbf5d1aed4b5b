// The tests' loopback server, seen from a raw socket so every byte and every close is visible.

#include "support/StepServer.h"

#include "KestrioCore/DesktopStep.h"
#include "support/RowName.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace kestrio::test {
namespace {

using test::rowName;

// Bound on every wait for the server, so a broken server fails a test instead of hanging it.
constexpr int patienceMs = 30'000;

// One HTTP connection written and read by hand.
class RawClient {
public:
    // A failed socket or connect does not throw; it leaves connected false for the test to assert.
    // SOCK_CLOEXEC keeps the descriptor out of any program started later, which could otherwise
    // hold the connection open after close().
    explicit RawClient(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The object owns its descriptor. A copy would close the same number a second time, by when it
    // may belong to another socket.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { close(); }

    bool isConnected() const { return connected; }

    // Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a connection closed
    // by the server into a failed assertion instead of a SIGPIPE that kills the test program. The
    // assertion returns from this function only, so the calling test goes on to its next read.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            ASSERT_GT(sent, 0);
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Reads until `text` has arrived after `from`; false when the connection ends first.
    bool readUntil(std::string_view text, std::size_t from = 0) {
        // Searches everything from the offset again after each read, because the text may be split
        // across two reads. Text that has already arrived is found without waiting.
        while (got.find(text, from) == std::string::npos)
            if (!readSome())
                return false;
        return true;
    }

    // Reads until at least `size` bytes have arrived; false when the connection ends first.
    bool readAtLeast(std::size_t size) {
        while (got.size() < size)
            if (!readSome())
                return false;
        return true;
    }

    // Reads until the server closes the connection; false when it does not within the bound.
    bool readToEnd() {
        // readSome() gives false both on a timeout and at the end of the connection, so the result
        // comes from the ended flag and not from the loop.
        while (readSome()) {
        }
        return ended;
    }

    const std::string& received() const { return got; }

    // Setting the descriptor to -1 makes a second call harmless, so the destructor can follow an
    // explicit close.
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    // Makes one wait and one read. A timeout or poll error returns false with ended unset; a
    // recv() result of zero or less sets it, so a reset connection counts as ended too. The time
    // limit applies to each wait, not to a whole readUntil() or readToEnd().
    bool readSome() {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, patienceMs) <= 0)
            return false;
        char bytes[64 * 1024];
        const ssize_t size = ::recv(fd, bytes, sizeof bytes, 0);
        if (size <= 0) {
            ended = true;
            return false;
        }
        got.append(bytes, static_cast<std::size_t>(size));
        return true;
    }

    int fd;
    bool connected = false;
    bool ended = false;
    // Keeps every byte since the connection opened. Nothing is removed, so a test can use the
    // length of an earlier reply as the offset of the next.
    std::string got;
};

// Content-Length is the body's size in bytes, so "{}" is announced as 2. No Connection header is
// sent, which in HTTP/1.1 leaves the connection open for another request.
std::string post(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// 42 bytes long. The lengths written out in the expected replies below depend on it, so changing
// this text means changing them too.
const std::string stepLine = R"({"step":{"kind":"done","message":"Done."}})";

TEST(StepServer, AnswersEachRequestWithTheNextReplyAndRecordsIt) {
    StepServer server;
    EXPECT_EQ(server.base(), "http://127.0.0.1:" + std::to_string(server.port()));
    server.reply(jsonReply(stepLine, {R"({"speech":{}})"}));
    server.reply(errorReply(401, "invalid_key"));

    RawClient client(server.port());
    ASSERT_TRUE(client.isConnected());
    // One connection, kept alive: a chunked body, then a plain one, then one nobody scripted.
    client.send("POST /v1/desktop/step?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kestrio-Eval-Model: m1\r\n"
                "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                "4\r\n{\"a\"\r\n3;ext=1\r\n:1}\r\n0\r\n\r\n");
    // The length 56 is 42 for the step line, 1 for the line break and 13 for {"speech":{}}. The
    // last line has no break after it.
    const std::string first =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 56\r\n\r\n" + stepLine +
        "\n{\"speech\":{}}";
    ASSERT_TRUE(client.readAtLeast(first.size()));
    EXPECT_EQ(client.received(), first);

    client.send(post("/v1/desktop/key", R"({"appKey":"k"})"));
    const std::string refusal = R"({"error":{"code":"invalid_key","message":"refused"}})";
    ASSERT_TRUE(client.readUntil(refusal));
    // The second reply must start exactly where the first ended, which shows that both came over
    // one connection with no stray bytes between them.
    EXPECT_EQ(client.received().substr(first.size()),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(refusal.size()) + "\r\n\r\n" + refusal);

    // Both scripted replies are used up by now, so the server answers 500 with "unscripted". It
    // still records the request, which is why three are expected below.
    client.send("GET /v1/desktop/latest HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(client.readUntil("\"unscripted\""));
    EXPECT_NE(client.received().find("HTTP/1.1 500 "), std::string::npos);

    ASSERT_TRUE(server.waitForRequests(3, 30));
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/desktop/step?x=1");
    EXPECT_EQ(requests[0].headers.at("x-kestrio-eval-model"), "m1");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // The chunks of 4 and 3 bytes, {"a" and :1}, are joined into one body. The chunk sizes and the
    // ";ext=1" extension must not show up in it.
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    EXPECT_EQ(requests[1].body, R"({"appKey":"k"})");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].body, "");
    EXPECT_EQ(server.abandoned(), 0);
}

// libcurl sends a large body only after the server invites it.
TEST(StepServer, InvitesABodyAnnouncedWithExpect) {
    StepServer server;
    server.reply(jsonReply(stepLine));
    RawClient client(server.port());
    const std::string body(300'000, 'x');
    client.send(
        "POST /v1/desktop/step HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n");
    // The body is held back until the interim reply arrives. A server that waited for the body
    // first would leave both sides waiting, and this read would fail at its time limit.
    ASSERT_TRUE(client.readUntil("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send(body);
    ASSERT_TRUE(client.readUntil(stepLine));
    ASSERT_TRUE(server.waitForRequests(1, 30));
    EXPECT_EQ(server.received()[0].body.size(), body.size());
}

TEST(StepServer, SendsEachPieceAsSoonAsItsGateOpens) {
    StepServer server;
    Gate head;
    Gate second;
    Reply reply = streamReply({stepLine});
    reply.beforeHead = &head;
    reply.body.push_back({"{\"speechEnd\":true}\n", &second});
    server.reply(std::move(reply));

    RawClient client(server.port());
    client.send(post("/v1/desktop/step", "{}"));
    ASSERT_TRUE(server.waitForRequests(1, 30));
    // The request is recorded while the head is still held back, so waiting for it first proves
    // that the server reads a request before its reply may start.
    head.open();
    ASSERT_TRUE(client.readUntil(stepLine + "\n\r\n"));
    // The chunk size 2b is hexadecimal for 43, the 42 bytes of the step line plus its line break.
    // Equality with everything received shows that the second piece stays behind its closed gate.
    EXPECT_EQ(client.received(), "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n2b\r\n" +
                                     stepLine + "\n\r\n");
    second.open();
    ASSERT_TRUE(client.readUntil("0\r\n\r\n"));
    // 13 is hexadecimal for 19, the 18 characters of {"speechEnd":true} and a line break. The
    // zero-size chunk then ends the body.
    EXPECT_TRUE(client.received().ends_with("13\r\n{\"speechEnd\":true}\n\r\n0\r\n\r\n"));
}

struct DropCase : test::NamedRow {
    Reply::Drop drop;
    std::string expected; // everything the client receives before the close
};

class StepServerDrop : public testing::TestWithParam<DropCase> {};

TEST_P(StepServerDrop, ClosesTheConnectionThereWithoutCountingItAbandoned) {
    StepServer server;
    Reply reply = streamReply({stepLine});
    reply.drop = GetParam().drop;
    server.reply(std::move(reply));
    RawClient client(server.port());
    client.send(post("/v1/desktop/step", "{}"));
    // Reading to the end comes first, so the comparison covers all that was sent before the close.
    // A connection left open fails here.
    ASSERT_TRUE(client.readToEnd());
    EXPECT_EQ(client.received(), GetParam().expected);
    EXPECT_EQ(server.abandoned(), 0);
}

const std::string chunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// In the MidBody row the first chunk arrives whole but the closing "0\r\n\r\n" does not, so a
// client can tell that the body was cut short.
INSTANTIATE_TEST_SUITE_P(Rows, StepServerDrop,
                         testing::Values(DropCase{"BeforeHead", Reply::Drop::beforeHead, ""},
                                         DropCase{"AfterHead", Reply::Drop::afterHead, chunkedHead},
                                         DropCase{"MidBody", Reply::Drop::midBody,
                                                  chunkedHead + "2b\r\n" + stepLine + "\n\r\n"}),
                         rowName);

struct GoneCase : test::NamedRow {
    bool gateTheHead; // else the second piece waits
};

class StepServerClientGone : public testing::TestWithParam<GoneCase> {};

TEST_P(StepServerClientGone, WhileAReplyWaitsCountsItAbandoned) {
    // Declared before the server, so it is destroyed after it. The reply holds only a pointer to
    // the gate.
    Gate never;
    StepServer server;
    Reply reply = streamReply({stepLine});
    if (GetParam().gateTheHead)
        reply.beforeHead = &never;
    else
        reply.body.push_back({"{\"speechEnd\":true}\n", &never});
    server.reply(std::move(reply));
    {
        // Leaving this block closes the socket. Since the gate never opens, the server has to
        // notice the departure while it is waiting, not by failing to write.
        RawClient client(server.port());
        client.send(post("/v1/desktop/step", "{}"));
        ASSERT_TRUE(server.waitForRequests(1, 30));
        // Seeing the first piece proves that the server has got past the head, so the client
        // leaves between the two pieces.
        if (!GetParam().gateTheHead) {
            ASSERT_TRUE(client.readUntil(stepLine));
        }
    }
    EXPECT_TRUE(server.waitForAbandoned(1, 30));
}

INSTANTIATE_TEST_SUITE_P(Rows, StepServerClientGone,
                         testing::Values(GoneCase{"BeforeTheHead", true}, GoneCase{"BetweenPieces", false}),
                         rowName);

TEST(StepServer, WritesAnEndlessBodyUntilTheClientLeaves) {
    StepServer server;
    Reply reply = streamReply({stepLine});
    reply.endless = "{\"pcm\":\"AAAA\"}\n";
    server.reply(std::move(reply));
    {
        RawClient client(server.port());
        client.send(post("/v1/desktop/step", "{}"));
        ASSERT_TRUE(client.readAtLeast(4 * 1024 * 1024));
        // Two copies side by side, with no chunk size between them, show that one chunk carries
        // several repeats.
        EXPECT_NE(client.received().find("{\"pcm\":\"AAAA\"}\n{\"pcm\":\"AAAA\"}\n"), std::string::npos);
    }
    EXPECT_TRUE(server.waitForAbandoned(1, 30));
}

TEST(StepServer, StopsWhileAReplyWaitsOnAGateThatNeverOpens) {
    Gate never;
    // Held by pointer so that another thread can destroy the server, and the test can put a time
    // limit on that destructor.
    auto server = std::make_shared<StepServer>();
    Reply reply = jsonReply(stepLine);
    reply.beforeHead = &never;
    server->reply(std::move(reply));
    RawClient waiting(server->port());
    RawClient idle(server->port()); // a kept-alive connection with no request in flight
    waiting.send(post("/v1/desktop/step", "{}"));
    ASSERT_TRUE(server->waitForRequests(1, 30));

    auto stopped = std::make_shared<Gate>();
    // The server pointer is moved in, so reset() drops the last reference and runs the destructor
    // on this thread. The gate is shared, so it stays alive for a detached thread even after the
    // test has returned.
    std::thread stopper([server = std::move(server), stopped]() mutable {
        server.reset();
        stopped->open();
    });
    const bool inTime = stopped->waitFor(30);
    // The thread must be joined or detached before the assertion below can return, because
    // destroying a joinable std::thread ends the whole program.
    if (!inTime)
        stopper.detach(); // fail rather than hang
    else
        stopper.join();
    ASSERT_TRUE(inTime);
    EXPECT_TRUE(waiting.readToEnd());
    EXPECT_EQ(waiting.received(), "");
}

} // namespace
} // namespace kestrio::test

/*
 * Maps X windows to process ids for a connection it borrows from its caller. The constructor
 * settles one question for the object's lifetime, whether the server's own pids can be used, and
 * the pid lookups then follow that answer. Windows left without a pid fall back to the number in
 * their property, which is accepted after the named process is matched to this X server through
 * its open sockets. That match joins three kernel sources: the process's descriptor links, the
 * socket tables, and the address our own connection has as its peer.
 */
#include "Kestrio/Platform/Linux/XWindowOwners.h"

#include "Kestrio/Platform/Linux/Xcb.h"

#include <xcb/res.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kestrio {

namespace {

// Owns a file descriptor so that each early return in the netlink code closes it. Copying is
// deleted because two owners would close the same number twice.
struct Descriptor {
    explicit Descriptor(int fd_) : fd(fd_) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

// The pid the server knows for the client that owns `resource`; 0 when it knows none (a client
// over TCP, a resource of no client).
std::int32_t clientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie) {
    // A request that failed, for example because its window is already gone, gives no reply and
    // counts as an unknown pid.
    xcb::Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c, cookie, nullptr));
    if (!reply)
        return 0;
    // An entry is used when its mask says it is a local pid and its value is exactly one 32-bit
    // word, since the value is read as one word without further checks.
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) == 1)
            return std::int32_t(*xcb_res_client_id_value_value(it.data));
    return 0;
}

// Sends the question without waiting, so a caller can queue many before reading answers with
// clientPid. Any id belonging to a client identifies that client, not just a window.
xcb_res_query_client_ids_cookie_t askClientPid(xcb_connection_t* c, std::uint32_t resource) {
    const xcb_res_client_id_spec_t wanted{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c, 1, &wanted);
}

// The inodes of the sockets a process has open; empty when its descriptors cannot be read
// (another user's process, one that is gone).
std::set<std::uint64_t> socketInodes(std::int32_t pid) {
    std::set<std::uint64_t> inodes;
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
    for (; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's error: a descriptor closed while we list costs that one entry
        // and does not end the walk.
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        // A socket's link reads like "socket:[48213]", which yields 48213; links to files and
        // pipes do not match the pattern and are skipped.
        unsigned long long inode = 0;
        if (!unreadable && std::sscanf(target.c_str(), "socket:[%llu]", &inode) == 1)
            inodes.insert(inode);
    }
    return inodes;
}

struct UnixSocket {
    std::uint32_t peer = 0; // its inode; 0 for none
    std::string name;       // sun_path's bytes as bound; abstract names start with a NUL
};

// Every Unix socket of our network namespace with its peer and name, from the kernel's socket
// diagnostics (what `ss -x` reads); empty when the kernel does not answer.
std::map<std::uint64_t, UnixSocket> unixSockets() {
    std::map<std::uint64_t, UnixSocket> sockets;
    const Descriptor link(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (link.fd < 0)
        return sockets;
    // The netlink header and the request must lie together in one datagram, and nlmsg_len covers
    // both.
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    // All bits set asks for sockets in every state; the peer and name attributes arrive only
    // because udiag_show requests them.
    message.request.udiag_states = ~0u;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(link.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return sockets;
    // Aligned because the messages are read in place through nlmsghdr pointers.
    alignas(nlmsghdr) char buffer[32768];
    // The dump can span several datagrams, each holding several messages, so reading goes on until
    // the kernel sends NLMSG_DONE.
    for (;;) {
        ssize_t length = recv(link.fd, buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR)
            continue;
        // A dump that breaks off is dropped whole, so callers see either the complete table or an
        // empty one.
        if (length <= 0)
            return {};
        auto remaining = std::size_t(length);
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        while (remaining >= sizeof(nlmsghdr) && header->nlmsg_len >= sizeof(nlmsghdr) &&
               header->nlmsg_len <= remaining) {
            if (header->nlmsg_type == NLMSG_DONE)
                return sockets;
            if (header->nlmsg_type == NLMSG_ERROR)
                return {};
            auto* diag = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
            // Creates the entry even when no attributes follow, leaving peer 0 and an empty name.
            UnixSocket& socket = sockets[diag->udiag_ino];
            auto attributeLength = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto* attribute = reinterpret_cast<rtattr*>(diag + 1); RTA_OK(attribute, attributeLength);
                 attribute = RTA_NEXT(attribute, attributeLength)) {
                // The payload length sets the name's size, not a terminator, so the leading NUL of
                // an abstract name survives.
                if (attribute->rta_type == UNIX_DIAG_NAME)
                    socket.name.assign(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
                else if (attribute->rta_type == UNIX_DIAG_PEER &&
                         RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
                    std::memcpy(&socket.peer, RTA_DATA(attribute), sizeof socket.peer);
            }
            // Messages start on 4-byte boundaries: one of 45 bytes moves the header by 48. The
            // last may lack its padding, so the step is compared first; subtracting a larger step
            // would wrap the unsigned remaining.
            const std::size_t step = NLMSG_ALIGN(header->nlmsg_len);
            if (step >= remaining)
                break;
            remaining -= step;
            header = reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(header) + step);
        }
    }
}

// A remote end as /proc/PID/net/tcp{,6} prints it: the address's 32-bit words as stored, in
// hex, and the port in host order.
std::string tcpForm(const void* address, std::size_t size, std::uint16_t port) {
    std::string form;
    char word[9];
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, static_cast<const char*>(address) + at, 4);
        std::snprintf(word, sizeof word, "%08X", value);
        form += word;
    }
    std::snprintf(word, sizeof word, ":%04X", port);
    return form + word;
}

// The forms a connection to `server` takes; an IPv6 socket reaches an IPv4 server mapped.
std::vector<std::string> tcpRemoteForms(const sockaddr_storage& server) {
    std::vector<std::string> forms;
    if (server.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(server);
        forms.push_back(tcpForm(&address.sin_addr, sizeof address.sin_addr, ntohs(address.sin_port)));
        // Builds ::ffff:a.b.c.d, the address under which tcp6 lists an IPv6 socket connected to an
        // IPv4 server.
        in6_addr mapped{};
        mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
        std::memcpy(&mapped.s6_addr[12], &address.sin_addr, 4);
        forms.push_back(tcpForm(&mapped, sizeof mapped, ntohs(address.sin_port)));
    } else if (server.ss_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6&>(server);
        forms.push_back(tcpForm(&address.sin6_addr, sizeof address.sin6_addr, ntohs(address.sin6_port)));
    }
    return forms;
}

bool holdsTcpConnection(std::int32_t pid, const std::set<std::uint64_t>& inodes,
                        const sockaddr_storage& server) {
    // /proc/PID/net is the process's network namespace, where the same address may be another
    // server: only a process in ours counts.
    std::error_code error;
    const auto ours = std::filesystem::read_symlink("/proc/self/ns/net", error);
    // This call resets error, but a failed first read leaves ours empty, which cannot equal a link
    // that was read.
    const auto theirs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", error);
    if (error || ours != theirs)
        return false;
    const std::vector<std::string> remotes = tcpRemoteForms(server);
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            std::uint64_t inode = 0;
            // The queue and timer columns are each a colon-joined pair without spaces, so they
            // read as one field and inode is the tenth.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                  timeout >> inode))
                continue;
            // State 01 is an established connection. The table covers the whole namespace, so the
            // inode is what ties a row to this process.
            if (state == "01" && inodes.contains(inode) &&
                std::find(remotes.begin(), remotes.end(), remote) != remotes.end())
                return true;
        }
    }
    return false;
}

} // namespace

XWindowOwners::XWindowOwners(xcb_connection_t* connection_) : connection(connection_) {
    if (!connection)
        return;
    // Fetched before the early returns below, because the property fallback needs it when XRes is
    // absent or too old.
    netWmPid = xcb::atom(connection, "_NET_WM_PID");
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return;
    // QueryClientIds came with XRes 1.2.
    xcb::Reply<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr));
    // Versions 1.2 and 2.0 pass; 1.1 and 0.9 do not.
    if (!version || (version->server_major == 1 && version->server_minor < 2) || version->server_major < 1)
        return;
    // The base of our own id range identifies this connection without creating a window first.
    const std::int32_t own =
        clientPid(connection, askClientPid(connection, xcb_get_setup(connection)->resource_id_base));
    serverTells = own == getpid();
}

// Entry i of the result belongs to windows[i], and every return keeps that size. Requests are all
// sent before the first reply is read, so many windows cost about one round trip instead of one
// each.
std::vector<std::int32_t> XWindowOwners::pids(const std::vector<xcb_window_t>& windows) const {
    std::vector<std::int32_t> result(windows.size(), 0);
    if (!connection)
        return result;
    if (serverTells) {
        std::vector<xcb_res_query_client_ids_cookie_t> asked;
        asked.reserve(windows.size());
        for (xcb_window_t window : windows)
            asked.push_back(askClientPid(connection, window));
        for (std::size_t i = 0; i < windows.size(); ++i)
            result[i] = clientPid(connection, asked[i]);
    }
    // Where the server cannot tell, the client's own word, when the process it names really
    // holds a connection to this server.
    std::vector<std::size_t> untold;
    // Holds the property request for the window at the same position in untold; the two lists must
    // grow together.
    std::vector<xcb_get_property_cookie_t> claims;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (result[i] <= 0) {
            result[i] = 0;
            untold.push_back(i);
            claims.push_back(xcb::askProperty(connection, windows[i], netWmPid, XCB_ATOM_CARDINAL));
        }
    // Remembers the verdict per claimed pid, since a check reads /proc and may dump the socket
    // table: ten windows claiming 4242 cause one check.
    std::map<std::int32_t, bool> connected;
    for (std::size_t k = 0; k < untold.size(); ++k) {
        const auto words = xcb::propertyWords(xcb::property(connection, claims[k]).get());
        // The property is an unsigned word, so 0xFFFFFFFF turns into -1 here and is rejected with
        // zero.
        if (words.empty() || std::int32_t(words.front()) <= 0)
            continue;
        const auto claim = std::int32_t(words.front());
        auto known = connected.find(claim);
        if (known == connected.end())
            known = connected.emplace(claim, holdsConnection(claim, connection)).first;
        if (known->second)
            result[untold[k]] = claim;
    }
    return result;
}

std::int32_t XWindowOwners::pid(xcb_window_t window) const {
    // front() is valid even without a connection, because pids returns one entry per window.
    return pids({window}).front();
}

bool XWindowOwners::holdsConnection(std::int32_t pid, xcb_connection_t* connection) {
    if (pid <= 0 || !connection)
        return false;
    sockaddr_storage server{};
    socklen_t serverLength = sizeof server;
    if (getpeername(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&server),
                    &serverLength) != 0)
        return false;
    const std::set<std::uint64_t> inodes = socketInodes(pid);
    if (inodes.empty())
        return false;
    if (server.ss_family == AF_INET || server.ss_family == AF_INET6)
        return holdsTcpConnection(pid, inodes, server);
    // An unnamed server address leaves nothing to compare; an empty name would match every unnamed
    // peer.
    if (server.ss_family != AF_UNIX || serverLength <= offsetof(sockaddr_un, sun_path))
        return false;
    // The server's end of every client connection carries the listening socket's name, the
    // name our own connection's peer has.
    const std::string serverName(reinterpret_cast<const sockaddr_un&>(server).sun_path,
                                 serverLength - offsetof(sockaddr_un, sun_path));
    const std::map<std::uint64_t, UnixSocket> sockets = unixSockets();
    // Goes from the process's inode to its peer's inode to the peer's name: if socket 501 has peer
    // 502 and 502 carries the server's name, the process is connected. Sockets without a peer,
    // such as listening ones, are passed over.
    for (std::uint64_t inode : inodes) {
        const auto own = sockets.find(inode);
        if (own == sockets.end() || own->second.peer == 0)
            continue;
        const auto peer = sockets.find(own->second.peer);
        if (peer != sockets.end() && peer->second.name == serverName)
            return true;
    }
    return false;
}

} // namespace kestrio

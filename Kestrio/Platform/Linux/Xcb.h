#pragma once
// Small RAII pieces for xcb: a connection, replies, atoms and property reads.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::xcb {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
// Replies and errors are malloc'd by xcb and freed by the caller.
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Nothing when there is no display to connect to.
inline Connection connect(int* screenNumber = nullptr) {
    Connection connection(xcb_connect(nullptr, screenNumber));
    if (!connection || xcb_connection_has_error(connection.get()))
        return nullptr;
    return connection;
}

inline xcb_screen_t* screenOf(xcb_connection_t* connection, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

inline xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The bytes of a property reply; empty when absent or of another format.
inline std::string propertyBytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

inline std::vector<std::uint32_t> propertyWords(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32)
        return {};
    const auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return std::vector<std::uint32_t>(words, words + xcb_get_property_value_length(reply) / 4);
}

inline xcb_get_property_cookie_t askProperty(xcb_connection_t* connection, xcb_window_t window,
                                             xcb_atom_t property,
                                             xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
    return xcb_get_property(connection, 0, window, property, type, 0, 1 << 16);
}

inline Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection,
                                                xcb_get_property_cookie_t cookie) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
}

// The windows that may be an app's top-level window: the root's children and, inside a window
// manager's frames, their children. Asked in two pipelined rounds.
inline std::vector<xcb_window_t> topLevelCandidates(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<xcb_window_t> result;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return result;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_query_tree_cookie_t> inner;
    for (int i = 0; i < count; ++i) {
        result.push_back(children[i]);
        inner.push_back(xcb_query_tree(connection, children[i]));
    }
    for (const auto cookie : inner) {
        Reply<xcb_query_tree_reply_t> frame(xcb_query_tree_reply(connection, cookie, nullptr));
        if (frame)
            result.insert(result.end(), xcb_query_tree_children(frame.get()),
                          xcb_query_tree_children(frame.get()) + xcb_query_tree_children_length(frame.get()));
    }
    return result;
}

} // namespace kestrio::xcb

#include "Kestrio/Platform/Linux/XWindowTitle.h"

#include "Kestrio/Platform/Linux/XWindowOwners.h"
#include "Kestrio/Platform/Linux/Xcb.h"

#include <algorithm>

namespace kestrio {

std::optional<std::string> xWindowTitle(std::int32_t pid, double x, double y, double width, double height) {
    int number = 0;
    const xcb::Connection connection = xcb::connect(&number);
    if (!connection || pid <= 0)
        return std::nullopt;
    xcb_connection_t* c = connection.get();
    const xcb_screen_t* screen = xcb::screenOf(c, number);
    if (!screen)
        return std::nullopt;
    const xcb_atom_t netWmName = xcb::atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = xcb::atom(c, "UTF8_STRING");

    const std::vector<xcb_window_t> windows = xcb::topLevelCandidates(c, screen->root);
    const std::vector<std::int32_t> owners = XWindowOwners(c).pids(windows);

    std::optional<std::string> best;
    double bestArea = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const xcb_window_t window = windows[i];
        if (owners[i] != pid)
            continue;
        xcb::Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        xcb::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr));
        if (!geometry || !origin)
            continue;
        const double left = std::max(x, double(origin->dst_x));
        const double top = std::max(y, double(origin->dst_y));
        const double right = std::min(x + width, double(origin->dst_x) + geometry->width);
        const double bottom = std::min(y + height, double(origin->dst_y) + geometry->height);
        const double area = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
        if (area <= bestArea)
            continue;
        std::string title =
            xcb::propertyBytes(xcb::property(c, xcb::askProperty(c, window, netWmName, utf8)).get());
        if (title.empty())
            title = xcb::propertyBytes(xcb::property(c, xcb::askProperty(c, window, XCB_ATOM_WM_NAME)).get());
        if (title.empty())
            continue;
        best = std::move(title);
        bestArea = area;
    }
    return best;
}

} // namespace kestrio

#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"

#include "Kestrio/Image/PlaneWorkers.h"
#include "Kestrio/Image/Scale.h"
#include "Kestrio/Platform/Linux/XWindowOwners.h"
#include "Kestrio/Platform/Linux/Xcb.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrio {

namespace {

// `frame` is the direct child of the root, whose pixels and position are used; `info.id` is the
// client window, by which a filter names it. Under a window manager that wraps windows in frames
// the two differ.
struct TopLevel {
    xcb_window_t frame = XCB_NONE;
    CaptureWindow info;
};

// One System V shared-memory segment attached to us and to the server.
struct SharedSegment {
    // Borrowed, and used by the destructor, so the connection has to outlive the segment.
    xcb_connection_t* connection = nullptr;
    // Zero is a valid System V id, so -1 marks "none".
    int id = -1;
    void* address = nullptr;
    xcb_shm_seg_t segment = 0;
    std::size_t size = 0;

    SharedSegment() = default;
    // A copy would detach and remove the same segment a second time.
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;
    // Undoes just the steps that succeeded, so a half-built segment can be dropped too. Removal
    // matters: a System V segment otherwise outlives the process. The kernel frees the memory once
    // the last side has detached.
    ~SharedSegment() {
        if (segment)
            xcb_shm_detach(connection, segment);
        if (address)
            shmdt(address);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
};

// The position of the lowest set bit: 0xff0000 gives 16. An empty mask is handled apart because
// countr_zero(0) is 32, and shifting a 32-bit pixel that far is undefined.
int shiftOf(std::uint32_t mask) {
    return mask ? std::countr_zero(mask) : 0;
}

struct Shifts {
    int red, green, blue;
};

// Rows of the grab that one thread turns into planes at a time.
constexpr int bandRows = 32;

// One row of the grab into the channel planes the scaler reads, black where the pixel is not
// shown. Without branches, so that the compiler vectorises it; an AVX2 version where the
// processor has it.
inline void intoPlanesPlain(const std::uint32_t* __restrict in, const std::int16_t* __restrict above,
                            const std::int16_t* __restrict kept, std::uint8_t* __restrict reds,
                            std::uint8_t* __restrict greens, std::uint8_t* __restrict blues, int width,
                            bool including, Shifts shifts) {
    for (int x = 0; x < width; ++x) {
        // Shown: the topmost window here is a kept one (or, leaving windows out, nothing hides it).
        const bool shown = including ? (kept[x] >= 0) & (kept[x] == above[x]) : kept[x] != -1;
        const std::uint32_t pixel = in[x] & (0u - std::uint32_t(shown));
        reds[x] = std::uint8_t(pixel >> shifts.red);
        greens[x] = std::uint8_t(pixel >> shifts.green);
        blues[x] = std::uint8_t(pixel >> shifts.blue);
    }
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void intoPlanesAvx2(const std::uint32_t* in, const std::int16_t* above,
                                            const std::int16_t* kept, std::uint8_t* reds,
                                            std::uint8_t* greens, std::uint8_t* blues, int width,
                                            bool including, Shifts shifts) {
    intoPlanesPlain(in, above, kept, reds, greens, blues, width, including, shifts);
}
#endif

void intoPlanes(const std::uint32_t* in, const std::int16_t* above, const std::int16_t* kept,
                std::uint8_t* reds, std::uint8_t* greens, std::uint8_t* blues, int width, bool including,
                Shifts shifts) {
#if defined(__x86_64__)
    if (Image::hasAvx2())
        return intoPlanesAvx2(in, above, kept, reds, greens, blues, width, including, shifts);
#endif
    intoPlanesPlain(in, above, kept, reds, greens, blues, width, including, shifts);
}

} // namespace

struct ScreenCaptureX11::State {
    xcb::Connection connection;
    xcb_screen_t* screen = nullptr;
    std::optional<XWindowOwners> owners;
    xcb_atom_t wmState = XCB_NONE, netWmName = XCB_NONE, utf8String = XCB_NONE, windowType = XCB_NONE,
               typeDock = XCB_NONE, typeDesktop = XCB_NONE;
    bool randr = false;
    // Cleared by grab() when a segment cannot be set up, which sends later grabs through plain
    // requests.
    bool shm = false;
    bool composite = false;
    // Declared after `connection` so that it is destroyed first, while it can still detach from
    // the server.
    std::unique_ptr<SharedSegment> segment;
    // These values stay in force if the root visual is not found among the screen's visuals.
    std::uint32_t redMask = 0xff0000, greenMask = 0x00ff00, blueMask = 0x0000ff;

    xcb_connection_t* c() const { return connection.get(); }

    // Connects and finds out what the server offers. Throws when there is no display or no screen;
    // a missing extension merely leaves its feature unused.
    void open() {
        int number = 0;
        connection = xcb::connect(&number);
        if (!connection)
            throw ScreenCaptureFailure("no X display to capture");
        screen = xcb::screenOf(c(), number);
        if (!screen)
            throw ScreenCaptureFailure("the X display has no screen");
        owners.emplace(c());
        wmState = xcb::atom(c(), "WM_STATE");
        netWmName = xcb::atom(c(), "_NET_WM_NAME");
        utf8String = xcb::atom(c(), "UTF8_STRING");
        windowType = xcb::atom(c(), "_NET_WM_WINDOW_TYPE");
        typeDock = xcb::atom(c(), "_NET_WM_WINDOW_TYPE_DOCK");
        typeDesktop = xcb::atom(c(), "_NET_WM_WINDOW_TYPE_DESKTOP");

        const auto* randrInfo = xcb_get_extension_data(c(), &xcb_randr_id);
        if (randrInfo && randrInfo->present) {
            // Version 1.5 is the first with the monitor list, on which displays() and primary()
            // rely.
            xcb::Reply<xcb_randr_query_version_reply_t> version(
                xcb_randr_query_version_reply(c(), xcb_randr_query_version(c(), 1, 5), nullptr));
            randr = version && (version->major_version > 1 || version->minor_version >= 5);
        }
        // Redirected windows keep their own pixels while covered. Automatic redirection leaves
        // the screen as it is and lasts as long as this connection, so it starts here, early:
        // a window only has its covered parts once it was drawn while redirected.
        const auto* compositeInfo = xcb_get_extension_data(c(), &xcb_composite_id);
        if (compositeInfo && compositeInfo->present) {
            xcb::Reply<xcb_composite_query_version_reply_t> version(
                xcb_composite_query_version_reply(c(), xcb_composite_query_version(c(), 0, 4), nullptr));
            // Naming a window's pixmap, which ownPixels() needs, came with version 0.2.
            if (version && (version->major_version > 0 || version->minor_version >= 2)) {
                // The checked form waits for the server's verdict, so a refusal leaves `composite`
                // false instead of surfacing later as a stray error.
                xcb::Reply<xcb_generic_error_t> error(
                    xcb_request_check(c(), xcb_composite_redirect_subwindows_checked(
                                               c(), screen->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
                composite = !error;
            }
        }
        const auto* shmInfo = xcb_get_extension_data(c(), &xcb_shm_id);
        if (shmInfo && shmInfo->present) {
            xcb::Reply<xcb_shm_query_version_reply_t> version(
                xcb_shm_query_version_reply(c(), xcb_shm_query_version(c()), nullptr));
            shm = version != nullptr;
        }
        // Looks up the colour masks of the root window's visual, the format in which the root's
        // pixels arrive. screenshot() turns them into shifts.
        for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth))
            for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
                 xcb_visualtype_next(&visual))
                if (visual.data->visual_id == screen->root_visual) {
                    redMask = visual.data->red_mask;
                    greenMask = visual.data->green_mask;
                    blueMask = visual.data->blue_mask;
                }
    }

    // Reconnects after the server went away, so a restarted session can be captured again.
    void ensure() {
        if (!connection || xcb_connection_has_error(c())) {
            // Has to come before open() replaces the connection, because the segment's destructor
            // still uses the old one.
            segment.reset();
            open();
        }
    }

    std::vector<CaptureDisplay> displays() const {
        std::vector<CaptureDisplay> result;
        if (randr) {
            // The argument 1 asks for active monitors only. A monitor's id is its name atom, the
            // same value that primary() returns.
            xcb::Reply<xcb_randr_get_monitors_reply_t> reply(
                xcb_randr_get_monitors_reply(c(), xcb_randr_get_monitors(c(), screen->root, 1), nullptr));
            if (reply)
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                     xcb_randr_monitor_info_next(&it))
                    result.push_back({it.data->name,
                                      {double(it.data->x), double(it.data->y), double(it.data->width),
                                       double(it.data->height)}});
        }
        // Without a monitor list the whole screen is a single display with id 0, matching the 0
        // that primary() falls back to.
        if (result.empty())
            result.push_back({0, {0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels)}});
        return result;
    }

    // The monitor marked primary, else the first one listed, else 0.
    std::uint32_t primary() const {
        if (randr) {
            xcb::Reply<xcb_randr_get_monitors_reply_t> reply(
                xcb_randr_get_monitors_reply(c(), xcb_randr_get_monitors(c(), screen->root, 1), nullptr));
            if (reply) {
                std::uint32_t first = 0;
                bool any = false;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    if (it.data->primary)
                        return it.data->name;
                    if (!any)
                        first = it.data->name;
                    any = true;
                }
                if (any)
                    return first;
            }
        }
        return 0;
    }

    // The viewable top-level windows, bottom to top. Each is described by its client window (the
    // one carrying WM_STATE inside a window manager's frame), with the frame's place on screen.
    // Override-redirect windows (menus, tooltips) have no client and describe themselves.
    std::vector<TopLevel> topLevels() const {
        xcb::Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c(), xcb_query_tree(c(), screen->root), nullptr));
        if (!tree)
            throw ScreenCaptureFailure("the window tree could not be read");
        // Points into `tree`, which has to stay alive as long as the children are used. The server
        // lists them from bottom to top, and that order is kept through to the result.
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());

        // All requests are sent before the first reply is read, so the wait is about one round
        // trip and not three for every window.
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
        std::vector<xcb_get_geometry_cookie_t> geometries;
        std::vector<xcb_get_property_cookie_t> states;
        for (int i = 0; i < count; ++i) {
            attributes.push_back(xcb_get_window_attributes(c(), children[i]));
            geometries.push_back(xcb_get_geometry(c(), children[i]));
            // A length of zero fetches no data: the type in the reply is enough to tell whether
            // the property exists.
            states.push_back(xcb_get_property(c(), 0, children[i], wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
        }
        struct Candidate {
            TopLevel level;
            bool overrideRedirect = false;
            xcb_window_t client = XCB_NONE;
            xcb_query_tree_cookie_t inner{};
            bool lookInside = false;
        };
        std::vector<Candidate> candidates;
        for (int i = 0; i < count; ++i) {
            // The three replies are taken before any window is skipped, so none is left queued in
            // the connection. A window that vanished meanwhile gives null replies and is passed
            // over.
            xcb::Reply<xcb_get_window_attributes_reply_t> attribute(
                xcb_get_window_attributes_reply(c(), attributes[std::size_t(i)], nullptr));
            xcb::Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c(), geometries[std::size_t(i)], nullptr));
            auto state = xcb::property(c(), states[std::size_t(i)]);
            // Input-only windows have no pixels, and unmapped ones are not on screen.
            if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE ||
                attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
                continue;
            Candidate candidate;
            // X reports the outer corner but a size without the border. A window 800 wide with a
            // border of 2 covers 804 pixels.
            const double border = geometry->border_width;
            candidate.level.frame = children[i];
            candidate.level.info.frame = {double(geometry->x), double(geometry->y),
                                          geometry->width + 2 * border, geometry->height + 2 * border};
            candidate.overrideRedirect = attribute->override_redirect;
            if (state && state->type != XCB_NONE) {
                candidate.client = children[i];
            } else if (!candidate.overrideRedirect) {
                // Without WM_STATE this may be a window manager's frame, so its children are
                // requested now and examined in the next loop, after the requests for all windows
                // have gone out.
                candidate.inner = xcb_query_tree(c(), children[i]);
                candidate.lookInside = true;
            } else {
                candidate.client = children[i];
            }
            candidates.push_back(candidate);
        }
        for (Candidate& candidate : candidates) {
            if (!candidate.lookInside)
                continue;
            xcb::Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(c(), candidate.inner, nullptr));
            // The frame stands for itself unless a child with WM_STATE turns up, or if its
            // children cannot be read.
            candidate.client = candidate.level.frame;
            if (!inner)
                continue;
            const xcb_window_t* grandchildren = xcb_query_tree_children(inner.get());
            const int n = xcb_query_tree_children_length(inner.get());
            std::vector<xcb_get_property_cookie_t> cookies;
            for (int i = 0; i < n; ++i)
                cookies.push_back(
                    xcb_get_property(c(), 0, grandchildren[i], wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
            for (int i = 0; i < n; ++i) {
                auto state = xcb::property(c(), cookies[std::size_t(i)]);
                // The comparison with the frame lets the first match win, while the loop goes on
                // to collect the remaining replies.
                if (state && state->type != XCB_NONE && candidate.client == candidate.level.frame)
                    candidate.client = grandchildren[i];
            }
        }

        struct Asked {
            xcb_get_property_cookie_t name, legacyName, type;
        };
        std::vector<Asked> asked;
        // Filled in step with `asked` and `candidates`, so one index fits all three and also the
        // pids.
        std::vector<xcb_window_t> clients;
        for (const Candidate& candidate : candidates) {
            clients.push_back(candidate.client);
            asked.push_back({xcb::askProperty(c(), candidate.client, netWmName, utf8String),
                             xcb::askProperty(c(), candidate.client, XCB_ATOM_WM_NAME),
                             xcb::askProperty(c(), candidate.client, windowType, XCB_ATOM_ATOM)});
        }
        const std::vector<std::int32_t> pids = owners->pids(clients);
        std::vector<TopLevel> result;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            TopLevel level = candidates[i].level;
            level.info.id = candidates[i].client;
            level.info.pid = pids[i];
            auto name = xcb::property(c(), asked[i].name);
            auto legacy = xcb::property(c(), asked[i].legacyName);
            // The UTF-8 name is preferred and the older WM_NAME is the fallback; with neither, the
            // title keeps its default.
            if (name && name->type != XCB_NONE)
                level.info.title = xcb::propertyBytes(name.get());
            else if (legacy && legacy->type != XCB_NONE)
                level.info.title = xcb::propertyBytes(legacy.get());
            const auto types = xcb::propertyWords(xcb::property(c(), asked[i].type).get());
            // Override-redirect comes first, so a menu counts as a menu whatever type it declares.
            // Windows that match none of the cases keep the default layer.
            if (candidates[i].overrideRedirect)
                level.info.layer = WindowLayer::popUpMenu;
            else if (std::find(types.begin(), types.end(), typeDock) != types.end())
                level.info.layer = WindowLayer::menuBar;
            else if (std::find(types.begin(), types.end(), typeDesktop) != types.end())
                level.info.layer = WindowLayer::desktop;
            result.push_back(std::move(level));
        }
        return result;
    }

    // A window's own pixels, covered parts included, from its redirected pixmap; empty when
    // the server cannot name one (the window went away, or is not redirected).
    std::vector<std::uint32_t> ownPixels(xcb_window_t window, int width, int height) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c());
        xcb::Reply<xcb_generic_error_t> error(
            xcb_request_check(c(), xcb_composite_name_window_pixmap_checked(c(), window, pixmap)));
        // On an error the id was never bound to a pixmap, so there is nothing to free.
        if (error)
            return {};
        // Asks for the whole frame. If the window has shrunk since it was measured, the rectangle
        // no longer fits the pixmap, the server refuses and the result is empty.
        xcb::Reply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c(),
                                xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0,
                                              std::uint16_t(width), std::uint16_t(height), ~0u),
                                nullptr));
        // Freed before the reply is checked, so the early return below does not leave the pixmap
        // allocated on the server.
        xcb_free_pixmap(c(), pixmap);
        const std::size_t count = std::size_t(width) * std::size_t(height);
        // The copy needs four bytes a pixel: 800 by 600 takes 1,920,000. Shallower or shorter
        // images are refused, as the copy would read past their end.
        if (!reply || reply->depth < 24 || std::size_t(xcb_get_image_data_length(reply.get())) < count * 4)
            return {};
        std::vector<std::uint32_t> pixels(count);
        std::memcpy(pixels.data(), xcb_get_image_data(reply.get()), count * 4);
        return pixels;
    }

    // Without shared memory, the last grab's reply, whose pixels the grab hands out.
    xcb::Reply<xcb_get_image_reply_t> image;
    // Reused from grab to grab: fresh multi-megabyte buffers cost more in page faults than the
    // grab itself.
    std::vector<std::int16_t> topmost, topmostKept;
    Image::RgbPlanes planes;

    // The pixels of a root-window rectangle, 32 bits a pixel in the server's byte order: the
    // shared segment itself, else the reply's (ours until the next grab).
    std::uint32_t* grab(int x, int y, int width, int height) {
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        if (shm && (!segment || segment->size < bytes)) {
            segment.reset();
            auto fresh = std::make_unique<SharedSegment>();
            fresh->connection = c();
            fresh->size = bytes;
            fresh->id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            if (fresh->id >= 0) {
                fresh->address = shmat(fresh->id, nullptr, 0);
                if (fresh->address == reinterpret_cast<void*>(-1))
                    fresh->address = nullptr;
            }
            if (fresh->address) {
                fresh->segment = xcb_generate_id(c());
                xcb::Reply<xcb_generic_error_t> error(xcb_request_check(
                    c(), xcb_shm_attach_checked(c(), fresh->segment, std::uint32_t(fresh->id), 0)));
                if (error)
                    fresh->segment = 0;
            }
            if (fresh->segment)
                segment = std::move(fresh);
            else
                shm = false; // another IPC namespace than the server's: plain requests from now on
        }
        if (shm && segment) {
            xcb::Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c(),
                xcb_shm_get_image(c(), screen->root, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                                  std::uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->segment, 0),
                nullptr));
            if (!reply)
                throw ScreenCaptureFailure("the screen could not be grabbed");
            return static_cast<std::uint32_t*>(segment->address);
        }
        image.reset(xcb_get_image_reply(c(),
                                        xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                      std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                                                      std::uint16_t(height), ~0u),
                                        nullptr));
        if (!image || std::size_t(xcb_get_image_data_length(image.get())) < bytes)
            throw ScreenCaptureFailure("the screen could not be grabbed");
        // The reply's own pixels (4-byte aligned after its 32-byte header), not a copy of them.
        return reinterpret_cast<std::uint32_t*>(xcb_get_image_data(image.get()));
    }
};

// Connects at once, which also starts the redirection of windows. Throws when there is no usable
// display.
ScreenCaptureX11::ScreenCaptureX11() : state(std::make_unique<State>()) {
    state->open();
}

ScreenCaptureX11::~ScreenCaptureX11() = default;

// Can turn from true to false after a screenshot, once attaching a segment has failed.
bool ScreenCaptureX11::sharedMemory() const {
    std::lock_guard lock(mutex);
    return state->shm;
}

ShareableContent ScreenCaptureX11::shareableContent() {
    std::lock_guard lock(mutex);
    state->ensure();
    ShareableContent content{state->displays(), {}};
    std::vector<TopLevel> levels = state->topLevels();
    // topLevels() runs from bottom to top; walking it backwards lists the frontmost window first.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        content.windows.push_back(std::move(it->info));
    return content;
}

std::uint32_t ScreenCaptureX11::mainDisplayId() {
    std::lock_guard lock(mutex);
    state->ensure();
    return state->primary();
}

RgbImage ScreenCaptureX11::screenshot(const ContentFilter& filter, int width, int height) {
    std::lock_guard lock(mutex);
    state->ensure();
    const ScreenRect rootRect{0, 0, double(state->screen->width_in_pixels),
                              double(state->screen->height_in_pixels)};
    const std::optional<ScreenRect> area = filter.display.frame.intersection(rootRect);
    if (!area || width <= 0 || height <= 0)
        throw ScreenCaptureFailure("the display is not on the screen");
    const int left = int(std::lround(area->x)), top = int(std::lround(area->y));
    const int areaWidth = std::max(1, int(std::lround(area->width)));
    const int areaHeight = std::max(1, int(std::lround(area->height)));

    // For every pixel, the topmost window over it and the topmost kept one; -1 for none.
    const bool including = filter.mode == ContentFilter::Mode::including;
    const std::vector<TopLevel> levels = state->topLevels();
    const std::size_t count = std::size_t(areaWidth) * std::size_t(areaHeight);
    if (levels.size() >= 32767)
        throw ScreenCaptureFailure("too many windows to tell apart");
    std::vector<std::int16_t>& topmost = state->topmost;
    std::vector<std::int16_t>& topmostKept = state->topmostKept;
    topmost.assign(count, -1);
    topmostKept.assign(count, including ? -1 : -2);
    struct Span {
        int x0, y0, x1, y1;
    };
    std::vector<Span> spans(levels.size());
    std::vector<bool> keptLevel(levels.size(), false);
    for (std::size_t index = 0; index < levels.size(); ++index) {
        const TopLevel& level = levels[index];
        const bool listed =
            std::any_of(filter.windows.begin(), filter.windows.end(),
                        [&](const CaptureWindow& window) { return window.id == level.info.id; });
        const std::optional<ScreenRect> part = level.info.frame.intersection(*area);
        if (!part)
            continue;
        Span& span = spans[index];
        span = {std::max(0, int(part->x) - left), std::max(0, int(part->y) - top),
                std::min(areaWidth, int(part->maxX()) - left), std::min(areaHeight, int(part->maxY()) - top)};
        const bool kept = listed == including;
        keptLevel[index] = kept;
        const std::size_t spanWidth = std::size_t(std::max(0, span.x1 - span.x0));
        for (int y = span.y0; y < span.y1; ++y) {
            const std::size_t first = std::size_t(y) * std::size_t(areaWidth) + std::size_t(span.x0);
            std::fill_n(topmost.begin() + std::ptrdiff_t(first), spanWidth, std::int16_t(index));
            if (kept)
                std::fill_n(topmostKept.begin() + std::ptrdiff_t(first), spanWidth, std::int16_t(index));
            else if (!including) // a left-out window hides what is below
                std::fill_n(topmostKept.begin() + std::ptrdiff_t(first), spanWidth, std::int16_t(-1));
        }
    }

    std::uint32_t* const pixels = state->grab(left, top, areaWidth, areaHeight);
    // Where a kept window is covered by one left out, its own pixels, when the server keeps them.
    if (including && state->composite) {
        // A kept window that one left out above it overlaps, told from the rectangles rather than
        // a pass over every pixel; the pixels below decide which of its own are taken.
        const auto overlap = [](const Span& a, const Span& b) {
            return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
        };
        std::vector<bool> wanted(levels.size(), false);
        for (std::size_t index = 0; index < levels.size(); ++index)
            for (std::size_t above = index + 1; above < levels.size() && keptLevel[index] && !wanted[index];
                 ++above)
                wanted[index] = !keptLevel[above] && overlap(spans[index], spans[above]);
        for (std::size_t index = 0; index < levels.size(); ++index) {
            if (!wanted[index])
                continue;
            const ScreenRect frame = levels[index].info.frame;
            const int frameWidth = int(frame.width), frameHeight = int(frame.height);
            const std::vector<std::uint32_t> own =
                state->ownPixels(levels[index].frame, frameWidth, frameHeight);
            const Span& span = spans[index];
            for (int y = span.y0; y < span.y1; ++y)
                for (int x = span.x0; x < span.x1; ++x) {
                    const std::size_t i = std::size_t(y) * std::size_t(areaWidth) + std::size_t(x);
                    if (topmostKept[i] != std::int16_t(index) || topmost[i] == topmostKept[i])
                        continue;
                    const int fx = x + left - int(frame.x), fy = y + top - int(frame.y);
                    if (own.empty() || fx < 0 || fy < 0 || fx >= frameWidth || fy >= frameHeight) {
                        topmostKept[i] = -1; // nothing better than black
                        continue;
                    }
                    pixels[i] = own[std::size_t(fy) * std::size_t(frameWidth) + std::size_t(fx)];
                    topmost[i] = topmostKept[i];
                }
        }
    }

    const Shifts shifts{shiftOf(state->redMask), shiftOf(state->greenMask), shiftOf(state->blueMask)};
    Image::RgbPlanes& full = state->planes;
    if (full.width != areaWidth || full.height != areaHeight)
        full = Image::RgbPlanes::black(areaWidth, areaHeight);
    // In bands of rows on the scaler's threads: the pass reads every pixel and both masks.
    auto band = [&](int index) noexcept {
        const int last = std::min(areaHeight, (index + 1) * bandRows);
        for (int y = index * bandRows; y < last; ++y) {
            const std::size_t row = std::size_t(y) * std::size_t(areaWidth);
            const std::size_t planeRow = std::size_t(y) * std::size_t(full.stride);
            intoPlanes(pixels + row, topmost.data() + row, topmostKept.data() + row, full.plane(0) + planeRow,
                       full.plane(1) + planeRow, full.plane(2) + planeRow, areaWidth, including, shifts);
        }
    };
    Image::PlaneWorkers::shared().forEachBand((areaHeight + bandRows - 1) / bandRows, band);
    return Image::scaled(full, width, height);
}

} // namespace kestrio

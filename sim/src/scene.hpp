// The stand-in display server's model of the screen: clients, windows,
// tabs, widgets, shared-memory blocks, timers and application buses, and
// the rules that requests, input and time apply to them. Nothing here
// touches a socket: requests come in as typed arguments, replies go back as
// return values, and everything the server says on its own (events, widget
// events, notifications) is queued in the outbox for the transport to send.
//
// The model is one class, its definition in parts: scene.cpp (clients,
// windows, input and time), tabs.cpp, widgets.cpp and dump.cpp; timers,
// buses and shared-memory blocks are tables of their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "buses.hpp"
#include "message.hpp"
#include "pictures.hpp"
#include "reply.hpp"
#include "sharemem.hpp"
#include "shares.hpp"
#include "timers.hpp"

namespace sim {

struct rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const rgba &) const = default;
};

enum class widget_kind { picture, label, button, color_area, drawable };
const char *widget_kind_name(widget_kind kind);

// Label flags the stand-in gives a meaning to; every other bit is kept and
// ignored.
constexpr uint32_t k_align_mask = 0x3;         // 0 left, 1 right, 2 and 3 centred
constexpr uint32_t k_label_wrap = 0x100;       // break words onto further lines
constexpr uint32_t k_label_large = 0x200;      // larger type
constexpr uint32_t k_label_vcentre = 0x800;    // centred vertically, else at the top
constexpr uint32_t k_label_show_end = 0x10000; // too wide: show the end of the text
constexpr uint32_t k_button_show_text = 0x800;

struct widget {
    uint32_t uid = 0;
    uint32_t owner = 0;
    uint32_t tab = 0;
    widget_kind kind = widget_kind::label;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint32_t flags = 0;
    int32_t event_port = 0;
    bool visible = true;
    std::string text;
    std::string picture;
    image_ptr image;
    rgba fg;    // label and button text colour
    rgba color; // colour area, button background
    // Drawables fed by messages keep RGBA pixels, row after row.
    std::vector<uint8_t> pixels;
    uint32_t sharemem = 0;
};

struct tab_move {
    bool active = false;
    int16_t from_x = 0, from_y = 0;
    int64_t start = 0;
    int32_t notify_port = 0;
    int32_t value = 0;
};

struct tab {
    uint32_t uid = 0;
    uint32_t owner = 0;
    rgba background;
    int16_t offset_x = 0, offset_y = 0; // where a move ends
    tab_move move;
    std::array<uint16_t, 4> margins{};
    std::array<uint16_t, 4> size{};
    uint8_t size_flag = 0;
    bool destroy_pending = false;
    std::vector<uint32_t> widgets; // creation order, drawn in this order
};

// A change of a client's visible tab, animated for move_ms.
struct swap_transition {
    bool active = false;
    uint32_t from_tab = 0;
    uint32_t to_tab = 0;
    uint8_t mode = 0;
    int64_t start = 0;
    int32_t notify_port = 0;
};

// The uid of a peer whose credentials could not be read: no file's owner,
// not root, not the server's own user.
inline constexpr uint32_t k_unknown_user = uint32_t(-1);

struct client {
    uint32_t uid = 0;
    uint32_t user = k_unknown_user; // the peer's uid, from the socket's credentials
    int32_t kind = 0;
    std::string name;
    uint8_t window = 0;
    uint32_t visible_tab = 0;
    bool asked_to_close = false;
    // It changed the windows or who is on top of one since its last repaint.
    bool rearranged = false;
    swap_transition transition;
    size_t tabs = 0;             // live tabs of the client, within k_max_tabs_per_client
    std::set<uint32_t> tab_uids; // the same tabs, so that leaving visits only them
    // What its widgets and blocks hold, within the limits below.
    size_t widgets = 0;
    size_t drawables = 0;
    size_t pixel_bytes = 0; // drawables fed by messages, and shared-memory blocks
    size_t text_bytes = 0;  // texts and picture names of its widgets
    size_t picture_bytes = 0;
    // Each distinct picture its widgets hold, and by how many of them.
    std::map<const image *, size_t> pictures;
};

// What one client may hold, so that no client can take the memory or the
// uids of all. Each limit lies far beyond what an application uses (a
// full-screen interface has hundreds of widgets and screen-sized
// drawables); a request past one is refused with its usual failure.
//
// Tabs: ERROR_CANT_CREATE_TAB, so that one client cannot take the 65,535
// tab uids of all.
inline constexpr size_t k_max_tabs_per_client = 256;
// Widgets of all its tabs together (4,096 a tab alone would allow a
// million): ERROR_TOO_MANY_WIDGETS; drawables among them likewise.
inline constexpr size_t k_max_widgets_per_client = 8192;
inline constexpr size_t k_max_drawables_per_client = 1024;
// One drawable's RGBA pixels, as large as the largest screen:
// ERROR_NO_MEMORY. Shared-memory blocks have the same bound (in
// sharemem_table).
inline constexpr size_t k_max_drawable_bytes = size_t(64) << 20;
// The pixels the server keeps for a client's drawables and copies from its
// blocks, and for every client together: ERROR_NO_MEMORY for a drawable,
// ERROR_CANT_SHARE_MEM for a block.
inline constexpr size_t k_max_pixel_bytes_per_client = size_t(128) << 20;
inline constexpr size_t k_max_pixel_bytes = size_t(256) << 20;
// Label and button texts, picture names and the names of the buses it
// owns, each up to a whole message: ERROR_NO_MEMORY
// (ZUVO_ERROR_CANT_RESERVE_UID for a bus, as for a bus too many).
inline constexpr size_t k_max_text_bytes_per_client = size_t(1) << 20;
// Distinct decoded pictures its widgets hold. A picture the cache let go
// of is decoded afresh when named again, so without this a client could
// keep one large picture many times over: ERROR_CANT_LOAD_PICTURE.
inline constexpr size_t k_max_picture_bytes_per_client = size_t(64) << 20;
// Distinct decoded pictures that the widgets of every client hold together,
// a picture shown by several counting once: ERROR_CANT_LOAD_PICTURE.
inline constexpr size_t k_max_picture_bytes = size_t(256) << 20;

struct window {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    bool shown = true;
    std::vector<uint32_t> clients; // the last one is the one shown
};

struct window_def {
    uint16_t x, y, width, height;
    uint8_t shown;
};

struct scene_options {
    uint16_t width = 320;
    uint16_t height = 240;
    int move_ms = 250;                               // duration of animated tab moves and swaps
    std::string sharemem_folder = k_sharemem_folder; // where shared-memory blocks lie
    share_pools pools{}; // what every client shares, divided by the peers' users
    // The uid of the first client. The client library names its shared-memory
    // files after its uid, so servers side by side number from apart.
    uint32_t first_client_uid = 1;
};

// Where a tab is drawn inside its window, after moves and swaps.
struct placement {
    uint32_t tab;
    int dx, dy;
};

class scene_model {
public:
    using clock_function = std::function<int64_t()>; // milliseconds, monotonic

    scene_model(scene_options options, picture_source *pictures, clock_function clock);
    ~scene_model();

    uint16_t width() const { return m_options.width; }
    uint16_t height() const { return m_options.height; }
    int64_t now() const { return m_clock(); }
    int move_ms() const { return m_options.move_ms; }

    // Clients. add_client returns the new client's uid and announces it to
    // the manager; remove_client forgets everything the client owned.
    // user is the peer's uid; without one, the server's own. A client's
    // name counts in its user's share of texts: admit_client tells whether
    // it fits.
    bool admit_client(uint32_t user, const std::string &name) const;
    uint32_t add_client(int32_t kind, std::string name, uint32_t user);
    uint32_t add_client(int32_t kind, std::string name);
    void remove_client(uint32_t uid);
    uint32_t manager() const { return m_manager; }
    uint32_t foreground() const { return m_foreground; }

    // Requests, one per request code, arguments in wire order.
    reply define_windows(uint32_t c, const std::vector<window_def> &windows);
    reply set_client_window(uint32_t c, uint32_t client, uint8_t window);
    reply set_window_visibility(uint32_t c, uint8_t window, uint8_t visible);
    reply set_fg_app(uint32_t c, uint32_t client);
    reply new_tab(uint32_t c);
    reply destroy_tab(uint32_t c, uint16_t tab, int32_t flags);
    reply set_visible_tab(uint32_t c, uint16_t tab, uint8_t mode, int32_t notify_port);
    reply set_tab_bg(uint32_t c, uint16_t tab, rgba color);
    reply set_tab_offset(uint32_t c, uint16_t tab, int16_t x, int16_t y, int32_t notify_port,
                         int32_t value);
    reply set_tab_size(uint32_t c, uint16_t tab, std::array<uint16_t, 4> size, uint8_t flag);
    reply set_tab_margins(uint32_t c, uint16_t tab, std::array<uint16_t, 4> margins);
    reply get_visible_tab(uint32_t c);
    reply new_sharemem(uint32_t c, uint16_t width, uint16_t height, uint8_t alpha,
                       const std::string &path);
    reply destroy_sharemem(uint32_t c, uint32_t uid);
    reply new_picture(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint32_t flags,
                      int32_t event_port, const std::string &picture);
    reply set_picture(uint32_t c, uint32_t widget, const std::string &picture);
    reply new_label(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                    uint32_t flags, int32_t event_port, const std::string &text, rgba color);
    reply set_label_text(uint32_t c, uint32_t widget, uint32_t flags, const std::string &text);
    reply new_button(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                     uint32_t flags, int32_t event_port, const std::string &picture,
                     const std::string &text, rgba fg, rgba bg);
    reply new_color_area(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                         uint32_t flags, int32_t event_port, rgba color);
    reply new_drawable(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                       uint32_t sharemem, uint32_t flags, int32_t event_port);
    reply update_drawable(uint32_t c, uint32_t widget, int32_t first, uint32_t flags,
                          std::span<const uint8_t> data);
    reply set_visibility(uint32_t c, uint32_t widget, uint8_t visible);
    reply set_widget_position(uint32_t c, uint32_t widget, int16_t x, int16_t y);
    reply repaint_screen(uint32_t c);
    reply create_timer(uint32_t c, int32_t value, int32_t interval, uint8_t repeat);
    reply delete_timer(uint32_t c, uint16_t timer);
    reply close_client(uint32_t c, uint32_t client);
    reply register_bus(uint32_t c, const std::string *name, int32_t notice_port);
    reply unregister_bus(uint32_t c, const std::string *name);
    reply subscribe_to_bus(uint32_t c, const std::string *name);
    reply unsubscribe_to_bus(uint32_t c, const std::string *name);

    // Input: a press of the pointer at screen coordinates.
    void press(int x, int y, uint8_t buttons);

    // Time: ends moves and swaps that are due and fires timers.
    void advance();
    // Milliseconds until the next thing advance has to do; -1 for none.
    int next_timeout() const;
    // Moves, swaps and timers that advance and next_timeout have looked at
    // so far. They keep them by when they are due, so an idle client or a
    // still tab costs a pass nothing (for the tests of that).
    uint64_t pass_visits() const { return m_pass_visits + m_timers.visits(); }

    std::vector<message> take_outbox();
    const std::vector<message> &outbox() const { return m_outbox; }

    // The scene as text, one object per line.
    std::string dump() const;
    uint32_t repaints() const { return m_repaints; }
    // Called at each repaint request, before it is answered, with the
    // client and whether it rearranged the screen (windows, the client on
    // top of one) since its last repaint: a screen that shows changes only
    // at repaints takes that client's changes then.
    using repaint_function = std::function<void(uint32_t client, bool rearranged)>;
    void on_repaint(repaint_function function) { m_on_repaint = std::move(function); }

    // For the compositor and the tests.
    const std::vector<window> &windows() const { return m_windows; }
    const std::map<uint32_t, client> &clients() const { return m_clients; }
    const std::map<uint32_t, tab> &tabs() const { return m_tabs; }
    const client *find_client(uint32_t uid) const;
    const tab *find_tab(uint32_t uid) const;
    const tab *find_tab_by_wire(uint16_t low) const;
    const widget *find_widget(uint32_t uid) const;
    const sharemem_block *find_sharemem(uint32_t uid) const { return m_sharemems.find(uid); }
    const timer *find_timer_by_wire(uint16_t low) const { return m_timers.find_by_wire(low); }
    const bus *find_bus(const std::string &name) const { return m_buses.find(name); }
    const timer_table &timers() const { return m_timers; }
    const bus_registry &buses() const { return m_buses; }
    const sharemem_table &sharemems() const { return m_sharemems; }
    // The pixels kept for every client's drawables and blocks.
    size_t pixel_bytes() const { return m_pixel_bytes; }
    // What the clients of each user hold together; the transport counts
    // their connections there too.
    user_shares &shares() { return m_shares; }
    const user_shares &shares() const { return m_shares; }
    // The tabs a window shows now, back to front, with their shift.
    std::vector<placement> placements(size_t window) const;
    // The widget that takes a press at screen coordinates (null for none),
    // and where its top left corner stands on the screen now.
    struct hit {
        const widget *target = nullptr;
        int left = 0, top = 0;
    };
    hit widget_at(int x, int y) const;

private:
    found<tab> owned_tab(uint32_t c, uint16_t wire);
    found<widget> owned_widget(uint32_t c, uint32_t uid);
    reply load_picture(const std::string &name, image_ptr &image);
    // Creates the widget on the caller's tab, with pixel_bytes of
    // transparent pixels for a drawable fed by messages, once the client's
    // limits admit it.
    reply add_widget(uint32_t c, uint16_t tab, widget w, size_t pixel_bytes = 0);
    reply admit_widget(const client &owner, const widget &w, size_t pixel_bytes) const;
    reply admit_pixels(const client &owner, uint64_t bytes, uint32_t refusal) const;
    bool admit_text_change(const client &owner, size_t before, size_t after) const;
    void change_text(client &owner, size_t before, size_t after);
    void charge(client &owner, const widget &w);
    void refund(client &owner, const widget &w);
    reply admit_picture(const client &owner, const image_ptr &image,
                        const image_ptr &replaced) const;
    void hold_picture(client &owner, const image_ptr &image);
    void release_picture(client &owner, const image_ptr &image);
    void erase_tab(uint32_t uid);
    // The end of a swap (a client's) or of a move (a tab's), kept by when it
    // is due.
    static uint64_t swap_key(uint32_t client) { return uint64_t{1} << 32 | client; }
    static uint64_t move_key(uint32_t tab) { return tab; }
    void schedule(uint64_t key, int64_t start);
    void unschedule(uint64_t key, int64_t start);
    void finish_transition(client &client);
    void finish_move(tab &tab);
    void send_event(uint32_t client, int32_t port, std::vector<value> values);
    void notify(uint32_t client, int32_t port, uint32_t tab, int16_t x, int16_t y, int32_t value);
    void change_foreground(uint32_t client);
    void detach_from_window(uint32_t client);
    int16_t moved_so_far(const tab &tab, int16_t from, int16_t to) const;
    int16_t current_offset_x(const tab &tab) const;
    int16_t current_offset_y(const tab &tab) const;
    void rearranged_by(uint32_t c);
    bool is_manager(uint32_t c) const { return c != 0 && c == m_manager; }

    scene_options m_options;
    picture_source *m_pictures;
    clock_function m_clock;
    std::vector<window> m_windows;
    std::map<uint32_t, client> m_clients;
    std::map<uint32_t, tab> m_tabs;
    std::map<uint32_t, widget> m_widgets;
    user_shares m_shares; // before the tables that count in it
    sharemem_table m_sharemems;
    timer_table m_timers;
    bus_registry m_buses;
    std::vector<message> m_outbox;
    // (due, key) of every swap and move under way, the earliest first.
    std::set<std::pair<int64_t, uint64_t>> m_due;
    mutable uint64_t m_pass_visits = 0;
    uint32_t m_manager = 0;
    uint32_t m_foreground = 0;
    uint32_t m_client_counter = 0;
    uint32_t m_tab_counter = 0;
    uint32_t m_widget_counter = 0;
    uint32_t m_repaints = 0;
    repaint_function m_on_repaint;
    size_t m_pixel_bytes = 0; // every client's, within k_max_pixel_bytes
    // Each distinct picture that widgets hold, and by how many.
    std::map<const image *, size_t> m_held_pictures;
    // Drawables showing each block, so that destroying one need not look
    // at every widget.
    std::map<uint32_t, size_t> m_block_users;
    size_t m_picture_bytes = 0; // within k_max_picture_bytes
};

} // namespace sim

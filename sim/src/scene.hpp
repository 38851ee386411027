// The stand-in display server's model of the screen: clients, windows,
// tabs, widgets, shared-memory blocks, timers and application buses, and
// the rules that requests, input and time apply to them. Nothing here
// touches a socket: requests come in as typed arguments, replies go back as
// return values, and everything the server says on its own (events, widget
// events, notifications) is queued in the outbox for the transport to send.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"
#include "pictures.hpp"

namespace sim
{

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba &) const = default;
};

// A reply: kind ZUVO_SR_ERROR with an error code, or ZUVO_SR_NEW_WIDGET with
// the uid of what the request created.
struct Reply {
    uint32_t kind;
    uint32_t value;
    bool operator==(const Reply &) const = default;
};
Reply reply_ok();
Reply reply_error(uint32_t code);
Reply reply_created(uint32_t uid);

enum class WidgetKind { picture, label, button, color_area, drawable };
const char *widget_kind_name(WidgetKind kind);

// Label flags the stand-in gives a meaning to; every other bit is kept and
// ignored.
constexpr uint32_t k_align_mask = 0x3;         // 0 left, 1 right, 2 and 3 centred
constexpr uint32_t k_label_wrap = 0x100;       // break words onto further lines
constexpr uint32_t k_label_large = 0x200;      // larger type
constexpr uint32_t k_label_vcentre = 0x800;    // centred vertically, else at the top
constexpr uint32_t k_label_show_end = 0x10000; // too wide: show the end of the text
constexpr uint32_t k_button_show_text = 0x800;

struct Widget {
    uint32_t uid = 0;
    uint32_t owner = 0;
    uint32_t tab = 0;
    WidgetKind kind = WidgetKind::label;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint32_t flags = 0;
    int32_t event_port = 0;
    bool visible = true;
    std::string text;
    std::string picture;
    ImagePtr image;
    Rgba fg;    // label and button text colour
    Rgba color; // colour area, button background
    // Drawables fed by messages keep RGBA pixels, row after row.
    std::vector<uint8_t> pixels;
    uint32_t sharemem = 0;
};

struct Move {
    bool active = false;
    int16_t from_x = 0, from_y = 0;
    int64_t start = 0;
    int32_t notify_port = 0;
    int32_t value = 0;
};

struct Tab {
    uint32_t uid = 0;
    uint32_t owner = 0;
    Rgba background;
    int16_t offset_x = 0, offset_y = 0; // where a move ends
    Move move;
    std::array<uint16_t, 4> margins{};
    std::array<uint16_t, 4> size{};
    uint8_t size_flag = 0;
    bool destroy_pending = false;
    std::vector<uint32_t> widgets; // creation order, drawn in this order
};

struct Transition {
    bool active = false;
    uint32_t from_tab = 0;
    uint32_t to_tab = 0;
    uint8_t mode = 0;
    int64_t start = 0;
    int32_t notify_port = 0;
};

struct Client {
    uint32_t uid = 0;
    int32_t kind = 0;
    std::string name;
    uint8_t window = 0;
    uint32_t visible_tab = 0;
    bool asked_to_close = false;
    Transition transition;
};

struct Window {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    bool shown = true;
    std::vector<uint32_t> clients; // the last one is the one shown
};

struct WindowDef {
    uint16_t x, y, width, height;
    uint8_t shown;
};

// A client's block mapped read-only: the client draws, the server reads.
struct Sharemem {
    uint32_t uid = 0;
    uint32_t owner = 0;
    uint16_t width = 0, height = 0;
    bool has_alpha = false;
    std::string path;
    const uint8_t *map = nullptr;
    size_t size = 0;
    ~Sharemem();
};

struct Timer {
    uint32_t uid = 0;
    uint32_t owner = 0;
    int32_t value = 0;
    int32_t interval = 0;
    bool repeat = false;
    int64_t due = 0;
};

struct Bus {
    std::string name;
    uint32_t owner = 0;
    int32_t notice_port = 0;
    std::set<uint32_t> subscribers;
};

struct SceneOptions {
    uint16_t width = 320;
    uint16_t height = 240;
    int move_ms = 250; // duration of animated tab moves and swaps
};

// Where a tab is drawn inside its window, after moves and swaps.
struct Placement {
    uint32_t tab;
    int dx, dy;
};

class Scene
{
  public:
    using Clock = std::function<int64_t()>; // milliseconds, monotonic

    Scene(SceneOptions options, PictureSource *pictures, Clock clock);
    ~Scene();

    uint16_t width() const { return m_options.width; }
    uint16_t height() const { return m_options.height; }
    int64_t now() const { return m_clock(); }

    // Clients. add_client returns the new client's uid and announces it to
    // the manager; remove_client forgets everything the client owned.
    uint32_t add_client(int32_t kind, std::string name);
    void remove_client(uint32_t uid);
    uint32_t manager() const { return m_manager; }
    uint32_t foreground() const { return m_foreground; }

    // Requests, one per request code, arguments in wire order.
    Reply define_windows(uint32_t c, const std::vector<WindowDef> &windows);
    Reply set_client_window(uint32_t c, uint32_t client, uint8_t window);
    Reply set_window_visibility(uint32_t c, uint8_t window, uint8_t visible);
    Reply set_fg_app(uint32_t c, uint32_t client);
    Reply new_tab(uint32_t c);
    Reply destroy_tab(uint32_t c, uint16_t tab, int32_t flags);
    Reply set_visible_tab(uint32_t c, uint16_t tab, uint8_t mode, int32_t notify_port);
    Reply set_tab_bg(uint32_t c, uint16_t tab, Rgba color);
    Reply set_tab_offset(uint32_t c, uint16_t tab, int16_t x, int16_t y, int32_t notify_port,
                         int32_t value);
    Reply set_tab_size(uint32_t c, uint16_t tab, std::array<uint16_t, 4> size, uint8_t flag);
    Reply set_tab_margins(uint32_t c, uint16_t tab, std::array<uint16_t, 4> margins);
    Reply get_visible_tab(uint32_t c);
    Reply new_sharemem(uint32_t c, uint16_t width, uint16_t height, uint8_t alpha,
                       const std::string &path);
    Reply destroy_sharemem(uint32_t c, uint32_t uid);
    Reply new_picture(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint32_t flags,
                      int32_t event_port, const std::string &picture);
    Reply set_picture(uint32_t c, uint32_t widget, const std::string &picture);
    Reply new_label(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                    uint32_t flags, int32_t event_port, const std::string &text, Rgba color);
    Reply set_label_text(uint32_t c, uint32_t widget, uint32_t flags, const std::string &text);
    Reply new_button(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                     uint32_t flags, int32_t event_port, const std::string &picture,
                     const std::string &text, Rgba fg, Rgba bg);
    Reply new_color_area(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                         uint32_t flags, int32_t event_port, Rgba color);
    Reply new_drawable(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t w, uint16_t h,
                       uint32_t sharemem, uint32_t flags, int32_t event_port);
    Reply update_drawable(uint32_t c, uint32_t widget, int32_t first, uint32_t flags,
                          std::span<const uint8_t> data);
    Reply set_visibility(uint32_t c, uint32_t widget, uint8_t visible);
    Reply set_widget_position(uint32_t c, uint32_t widget, int16_t x, int16_t y);
    Reply repaint_screen(uint32_t c);
    Reply create_timer(uint32_t c, int32_t value, int32_t interval, uint8_t repeat);
    Reply delete_timer(uint32_t c, uint16_t timer);
    Reply close_client(uint32_t c, uint32_t client);
    Reply register_bus(uint32_t c, const std::string *name, int32_t notice_port);
    Reply unregister_bus(uint32_t c, const std::string *name);
    Reply subscribe_to_bus(uint32_t c, const std::string *name);
    Reply unsubscribe_to_bus(uint32_t c, const std::string *name);

    // Input: a press of the pointer at screen coordinates.
    void press(int x, int y, uint8_t buttons);

    // Time: ends moves and swaps that are due and fires timers.
    void advance();
    // Milliseconds until the next thing advance has to do; -1 for none.
    int next_timeout() const;

    std::vector<Message> take_outbox();
    const std::vector<Message> &outbox() const { return m_outbox; }

    // The scene as text, one object per line.
    std::string dump() const;
    uint32_t repaints() const { return m_repaints; }

    // For the compositor and the tests.
    const std::vector<Window> &windows() const { return m_windows; }
    const Client *client(uint32_t uid) const;
    const Tab *tab(uint32_t uid) const;
    const Tab *tab_by_wire(uint16_t low) const;
    const Widget *widget(uint32_t uid) const;
    const Sharemem *sharemem(uint32_t uid) const;
    const Timer *timer_by_wire(uint16_t low) const;
    const Bus *bus(const std::string &name) const;
    // The tabs a window shows now, back to front, with their shift.
    std::vector<Placement> placements(size_t window) const;
    // The widget that takes a press at screen coordinates, or null.
    const Widget *widget_at(int x, int y) const;

  private:
    struct Found;
    Tab *owned_tab(uint32_t c, uint16_t wire, Reply &refusal);
    Widget *owned_widget(uint32_t c, uint32_t uid, Reply &refusal);
    Reply add_widget(uint32_t c, uint16_t tab, Widget w);
    uint32_t next_uid(uint32_t cls, uint32_t &counter, bool wire16);
    void erase_tab(uint32_t uid);
    void erase_widget(uint32_t uid);
    void finish_transition(Client &client);
    void finish_move(Tab &tab);
    void send_event(uint32_t client, int32_t port, uint32_t code, std::vector<value> payload);
    void notify(uint32_t client, int32_t port, uint32_t tab, int16_t x, int16_t y, int32_t value);
    void change_foreground(uint32_t client);
    void detach_from_window(uint32_t client);
    int16_t current_offset_x(const Tab &tab) const;
    int16_t current_offset_y(const Tab &tab) const;
    bool is_manager(uint32_t c) const { return c != 0 && c == m_manager; }

    SceneOptions m_options;
    PictureSource *m_pictures;
    Clock m_clock;
    std::vector<Window> m_windows;
    std::map<uint32_t, Client> m_clients;
    std::map<uint32_t, Tab> m_tabs;
    std::map<uint32_t, Widget> m_widgets;
    std::map<uint32_t, std::unique_ptr<Sharemem>> m_sharemems;
    std::map<uint32_t, Timer> m_timers;
    std::map<std::string, Bus> m_buses;
    std::vector<Message> m_outbox;
    uint32_t m_manager = 0;
    uint32_t m_foreground = 0;
    uint32_t m_client_counter = 0;
    uint32_t m_tab_counter = 0;
    uint32_t m_widget_counter = 0;
    uint32_t m_sharemem_counter = 0;
    uint32_t m_timer_counter = 0;
    uint32_t m_repaints = 0;
};

} // namespace sim

#include "scene.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "io.hpp"
#include "zuvo.h"

namespace sim
{
namespace
{

constexpr uint32_t k_widget_class = 0x10000000;
constexpr uint32_t k_tab_class = 0x20000000;
constexpr uint32_t k_timer_class = 0x30000000;
constexpr uint32_t k_sharemem_class = 0x40000000;
constexpr size_t k_widgets_per_tab = 4096;
constexpr size_t k_max_drawable_bytes = 64u << 20;
constexpr uint32_t k_destroy_when_replaced = 8;
constexpr int32_t k_press = 1;

int32_t as_long(uint32_t v)
{
    return static_cast<int32_t>(v);
}

using zuvo::server::byte_value;
using zuvo::server::long_value;
using zuvo::server::short_value;
using zuvo::server::string_value;
value long_of(int32_t v)
{
    return long_value(static_cast<uint32_t>(v));
}

bool is_library_port(int32_t port)
{
    uint32_t p = static_cast<uint32_t>(port);
    return p >= ZUVO_PORT_EVENT && p <= ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS;
}

std::string hex(uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        if (static_cast<unsigned char>(ch) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(ch));
            out += buffer;
            continue;
        }
        out += ch;
    }
    return out + "\"";
}

std::string rgba_text(Rgba c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a);
}

// Shared-memory files are named by clients; only plain files directly in
// /dev/shm are mapped, so a client cannot make the server read (and show in
// screenshots) a file elsewhere.
bool safe_sharemem_path(const std::string &path)
{
    constexpr std::string_view prefix = "/dev/shm/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    return rest.find('/') == std::string_view::npos && rest != "." && rest != "..";
}

} // namespace

Reply reply_ok()
{
    return {ZUVO_SR_ERROR, ZUVO_NO_ERROR};
}
Reply reply_error(uint32_t code)
{
    return {ZUVO_SR_ERROR, code};
}
Reply reply_created(uint32_t uid)
{
    return {ZUVO_SR_NEW_WIDGET, uid};
}

const char *widget_kind_name(WidgetKind kind)
{
    switch (kind) {
    case WidgetKind::picture:
        return "picture";
    case WidgetKind::label:
        return "label";
    case WidgetKind::button:
        return "button";
    case WidgetKind::color_area:
        return "color-area";
    case WidgetKind::drawable:
        return "drawable";
    }
    return "?";
}

Sharemem::~Sharemem()
{
    if (map)
        ::munmap(const_cast<uint8_t *>(map), size);
}

Scene::Scene(SceneOptions options, PictureSource *pictures, Clock clock)
    : m_options(options), m_pictures(pictures), m_clock(std::move(clock))
{
    // Until the manager defines its windows, one window covers the screen.
    Window whole;
    whole.width = m_options.width;
    whole.height = m_options.height;
    m_windows.push_back(whole);
}

Scene::~Scene() = default;

// ---------------------------------------------------------------------
// Lookups

const Client *Scene::client(uint32_t uid) const
{
    auto it = m_clients.find(uid);
    return it == m_clients.end() ? nullptr : &it->second;
}

const Tab *Scene::tab(uint32_t uid) const
{
    auto it = m_tabs.find(uid);
    return it == m_tabs.end() ? nullptr : &it->second;
}

const Tab *Scene::tab_by_wire(uint16_t low) const
{
    return tab(k_tab_class | low);
}

const Widget *Scene::widget(uint32_t uid) const
{
    auto it = m_widgets.find(uid);
    return it == m_widgets.end() ? nullptr : &it->second;
}

const Sharemem *Scene::sharemem(uint32_t uid) const
{
    auto it = m_sharemems.find(uid);
    return it == m_sharemems.end() ? nullptr : it->second.get();
}

const Timer *Scene::timer_by_wire(uint16_t low) const
{
    auto it = m_timers.find(k_timer_class | low);
    return it == m_timers.end() ? nullptr : &it->second;
}

const Bus *Scene::bus(const std::string &name) const
{
    auto it = m_buses.find(name);
    return it == m_buses.end() ? nullptr : &it->second;
}

Tab *Scene::owned_tab(uint32_t c, uint16_t wire, Reply &refusal)
{
    auto it = m_tabs.find(k_tab_class | wire);
    if (it == m_tabs.end()) {
        refusal = reply_error(ERROR_INVALID_TAB_UID);
        return nullptr;
    }
    if (it->second.owner != c) {
        refusal = reply_error(ERROR_RESTRICTED_COMMAND);
        return nullptr;
    }
    return &it->second;
}

Widget *Scene::owned_widget(uint32_t c, uint32_t uid, Reply &refusal)
{
    auto it = m_widgets.find(uid);
    if (it == m_widgets.end()) {
        refusal = reply_error(ERROR_INVALID_UID);
        return nullptr;
    }
    if (it->second.owner != c) {
        refusal = reply_error(ERROR_RESTRICTED_COMMAND);
        return nullptr;
    }
    return &it->second;
}

// Tab and timer uids travel as their low 16 bits, so those must be unique
// among the live objects of the class; 0 when the class is full.
uint32_t Scene::next_uid(uint32_t cls, uint32_t &counter, bool wire16)
{
    if (!wire16) {
        for (uint32_t tries = 0; tries < 0x0FFFFFFF; ++tries) {
            counter = (counter + 1) & 0x0FFFFFFF;
            if (counter == 0)
                continue;
            uint32_t uid = cls | counter;
            if (!m_widgets.count(uid) && !m_sharemems.count(uid))
                return uid;
        }
        return 0;
    }
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        counter = (counter + 1) & 0xFFFF;
        if (counter == 0)
            continue;
        uint32_t uid = cls | counter;
        if (!m_tabs.count(uid) && !m_timers.count(uid))
            return uid;
    }
    return 0;
}

// ---------------------------------------------------------------------
// Outgoing messages

void Scene::send_event(uint32_t client, int32_t port, uint32_t code, std::vector<value> payload)
{
    Message m;
    m.client = client;
    m.kind = MessageKind::event;
    m.port = port;
    m.values.push_back(long_value(code));
    for (auto &v : payload)
        m.values.push_back(std::move(v));
    m_outbox.push_back(std::move(m));
}

// The end of a move or a swap: the event code, the tab, where it stands
// and the value the request passed (the move value, or the swap mode).
void Scene::notify(uint32_t client, int32_t port, uint32_t tab, int16_t x, int16_t y, int32_t value)
{
    if (port == 0)
        return;
    Message m;
    m.client = client;
    m.kind = MessageKind::notification;
    m.port = port;
    m.values = {long_value(ZUVO_SR_SCROLL), long_value(tab), short_value(static_cast<uint16_t>(x)),
                short_value(static_cast<uint16_t>(y)), long_of(value)};
    m_outbox.push_back(std::move(m));
}

std::vector<Message> Scene::take_outbox()
{
    std::vector<Message> out;
    out.swap(m_outbox);
    return out;
}

// ---------------------------------------------------------------------
// Clients

uint32_t Scene::add_client(int32_t kind, std::string name)
{
    do {
        ++m_client_counter;
    } while (m_client_counter == 0 || m_clients.count(m_client_counter));
    uint32_t uid = m_client_counter;
    Client &c = m_clients[uid];
    c.uid = uid;
    c.kind = kind;
    c.name = std::move(name);
    c.window = 0;
    m_windows[0].clients.push_back(uid);
    if (kind == 1 && m_manager == 0) {
        m_manager = uid;
    } else if (m_manager != 0) {
        send_event(m_manager, as_long(ZUVO_PORT_EVENT), ZUVO_SR_NEW_CLIENT,
                   {long_of(as_long(uid)), string_value(c.name)});
    }
    if (m_foreground == 0)
        change_foreground(uid);
    return uid;
}

void Scene::detach_from_window(uint32_t client)
{
    for (auto &w : m_windows)
        std::erase(w.clients, client);
}

void Scene::remove_client(uint32_t uid)
{
    auto it = m_clients.find(uid);
    if (it == m_clients.end())
        return;
    bool was_foreground = m_foreground == uid;
    uint8_t window = it->second.window;

    std::vector<uint32_t> tabs;
    for (auto &[tab_uid, t] : m_tabs)
        if (t.owner == uid)
            tabs.push_back(tab_uid);
    for (uint32_t t : tabs)
        erase_tab(t);
    std::erase_if(m_timers, [&](auto &e) { return e.second.owner == uid; });
    std::erase_if(m_sharemems, [&](auto &e) { return e.second->owner == uid; });
    std::erase_if(m_buses, [&](auto &e) { return e.second.owner == uid; });
    for (auto &[name, b] : m_buses) {
        if (b.subscribers.erase(uid) && b.notice_port != 0) {
            Message m{
                b.owner,
                MessageKind::bus_notice,
                b.notice_port,
                0,
                {long_value(ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS), long_value(uid), string_value(name)}};
            m_outbox.push_back(std::move(m));
        }
    }
    detach_from_window(uid);
    std::erase_if(m_outbox, [&](const Message &m) { return m.client == uid; });
    m_clients.erase(it);
    if (was_foreground)
        m_foreground = 0;

    if (uid == m_manager) {
        m_manager = 0;
        return;
    }
    if (m_manager != 0)
        send_event(m_manager, as_long(ZUVO_PORT_EVENT), ZUVO_SR_DESTROYED_CLIENT,
                   {long_value(uid), byte_value(was_foreground ? 1 : 0), byte_value(window)});
}

void Scene::change_foreground(uint32_t client)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    // Raising a client also puts it on top of its window.
    auto &stack = m_windows[it->second.window].clients;
    std::erase(stack, client);
    stack.push_back(client);
    if (m_foreground == client)
        return;
    if (m_foreground != 0)
        send_event(m_foreground, as_long(ZUVO_PORT_EVENT), ZUVO_SR_MOVED_TO_BG, {});
    m_foreground = client;
    send_event(client, as_long(ZUVO_PORT_EVENT), ZUVO_SR_MOVED_TO_FG, {});
}

// ---------------------------------------------------------------------
// Windows and the foreground

Reply Scene::define_windows(uint32_t c, const std::vector<WindowDef> &defs)
{
    if (m_manager != 0 && !is_manager(c))
        return reply_error(ERROR_RESTRICTED_COMMAND);
    if (defs.empty())
        return reply_error(ERROR_INVALID_WINDOW_SIZE);
    for (const auto &d : defs) {
        if (d.width == 0 || d.height == 0 || uint32_t(d.x) + d.width > m_options.width ||
            uint32_t(d.y) + d.height > m_options.height)
            return reply_error(ERROR_INVALID_WINDOW_SIZE);
    }
    std::vector<Window> next(defs.size());
    for (size_t i = 0; i < defs.size(); ++i) {
        next[i].x = defs[i].x;
        next[i].y = defs[i].y;
        next[i].width = defs[i].width;
        next[i].height = defs[i].height;
        next[i].shown = defs[i].shown != 0;
        if (i < m_windows.size())
            next[i].clients = std::move(m_windows[i].clients);
    }
    // Clients of windows that no longer exist fall back to window 0.
    for (size_t i = defs.size(); i < m_windows.size(); ++i) {
        for (uint32_t client : m_windows[i].clients) {
            m_clients[client].window = 0;
            next[0].clients.push_back(client);
        }
    }
    m_windows = std::move(next);
    return reply_ok();
}

Reply Scene::set_client_window(uint32_t c, uint32_t client, uint8_t window)
{
    if (m_manager != 0 && !is_manager(c))
        return reply_error(ERROR_RESTRICTED_COMMAND);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return reply_error(ERROR_INVALID_UID);
    if (window >= m_windows.size())
        return reply_error(ERROR_WINDOW_OUT_OF_RANGE);
    detach_from_window(client);
    it->second.window = window;
    m_windows[window].clients.push_back(client);
    return reply_ok();
}

Reply Scene::set_window_visibility(uint32_t c, uint8_t window, uint8_t visible)
{
    if (m_manager != 0 && !is_manager(c))
        return reply_error(ERROR_RESTRICTED_COMMAND);
    if (window >= m_windows.size())
        return reply_error(ERROR_WINDOW_OUT_OF_RANGE);
    m_windows[window].shown = visible != 0;
    return reply_ok();
}

Reply Scene::set_fg_app(uint32_t c, uint32_t client)
{
    if (m_manager != 0 && !is_manager(c) && client != c)
        return reply_error(ERROR_RESTRICTED_COMMAND);
    if (!m_clients.count(client))
        return reply_error(ERROR_INVALID_UID);
    change_foreground(client);
    return reply_ok();
}

Reply Scene::close_client(uint32_t c, uint32_t client)
{
    if (m_manager != 0 && !is_manager(c) && client != c)
        return reply_error(ERROR_RESTRICTED_COMMAND);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return reply_error(ERROR_INVALID_UID);
    it->second.asked_to_close = true;
    // Port 0: the library handles it even inside a modal wait, which then
    // ends as cancelled.
    send_event(client, 0, ZUVO_SR_EXIT, {});
    return reply_ok();
}

// ---------------------------------------------------------------------
// Tabs

Reply Scene::new_tab(uint32_t c)
{
    uint32_t uid = next_uid(k_tab_class, m_tab_counter, true);
    if (uid == 0)
        return reply_error(ERROR_CANT_CREATE_TAB);
    Tab &t = m_tabs[uid];
    t.uid = uid;
    t.owner = c;
    return reply_created(uid);
}

void Scene::erase_widget(uint32_t uid)
{
    m_widgets.erase(uid);
}

void Scene::erase_tab(uint32_t uid)
{
    auto it = m_tabs.find(uid);
    if (it == m_tabs.end())
        return;
    for (uint32_t w : it->second.widgets)
        erase_widget(w);
    auto owner = m_clients.find(it->second.owner);
    if (owner != m_clients.end()) {
        Client &c = owner->second;
        if (c.visible_tab == uid)
            c.visible_tab = 0;
        if (c.transition.active) {
            if (c.transition.from_tab == uid)
                c.transition.from_tab = 0;
            if (c.transition.to_tab == uid) {
                c.transition.active = false;
                notify(c.uid, c.transition.notify_port, uid, 0, 0, c.transition.mode);
            }
        }
    }
    m_tabs.erase(it);
}

Reply Scene::destroy_tab(uint32_t c, uint16_t wire, int32_t flags)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    const Client &owner = m_clients[c];
    bool shown = owner.visible_tab == t->uid ||
                 (owner.transition.active && owner.transition.from_tab == t->uid);
    if ((static_cast<uint32_t>(flags) & k_destroy_when_replaced) && shown) {
        t->destroy_pending = true;
        return reply_ok();
    }
    erase_tab(t->uid);
    return reply_ok();
}

void Scene::finish_transition(Client &c)
{
    if (!c.transition.active)
        return;
    c.transition.active = false;
    uint32_t from = c.transition.from_tab;
    if (from != 0 && from != c.visible_tab) {
        auto it = m_tabs.find(from);
        if (it != m_tabs.end() && it->second.destroy_pending)
            erase_tab(from);
    }
    const Tab *shown = tab(c.transition.to_tab);
    notify(c.uid, c.transition.notify_port, c.transition.to_tab, shown ? shown->offset_x : 0,
           shown ? shown->offset_y : 0, c.transition.mode);
}

Reply Scene::set_visible_tab(uint32_t c, uint16_t wire, uint8_t mode, int32_t notify_port)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    if (mode > 3)
        return reply_error(ERROR_INVALID_SWAP_MODE);
    Client &cl = m_clients[c];
    finish_transition(cl);
    uint32_t uid = t->uid;
    uint32_t old = cl.visible_tab;
    bool pending = t->destroy_pending;
    cl.visible_tab = uid;
    if (old == uid || mode == 0 || m_options.move_ms <= 0) {
        if (old != uid && old != 0) {
            auto it = m_tabs.find(old);
            if (it != m_tabs.end() && it->second.destroy_pending)
                erase_tab(old);
        }
        notify(c, notify_port, uid, t->offset_x, t->offset_y, mode);
    } else {
        cl.transition = Transition{true, old, uid, mode, now(), notify_port};
    }
    // The tab is shown, but its destruction asked for earlier still stands.
    return pending ? reply_error(ERROR_DESTROY_DELAYED) : reply_ok();
}

Reply Scene::get_visible_tab(uint32_t c)
{
    const Client *cl = client(c);
    if (!cl || cl->visible_tab == 0)
        return reply_error(ERROR_NO_VISIBLE_TAB);
    return reply_created(cl->visible_tab);
}

Reply Scene::set_tab_bg(uint32_t c, uint16_t wire, Rgba color)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    t->background = color;
    return reply_ok();
}

int16_t Scene::current_offset_x(const Tab &t) const
{
    if (!t.move.active || m_options.move_ms <= 0)
        return t.offset_x;
    int64_t elapsed = std::clamp<int64_t>(now() - t.move.start, 0, m_options.move_ms);
    return static_cast<int16_t>(t.move.from_x + (int64_t(t.offset_x) - t.move.from_x) * elapsed /
                                                    m_options.move_ms);
}

int16_t Scene::current_offset_y(const Tab &t) const
{
    if (!t.move.active || m_options.move_ms <= 0)
        return t.offset_y;
    int64_t elapsed = std::clamp<int64_t>(now() - t.move.start, 0, m_options.move_ms);
    return static_cast<int16_t>(t.move.from_y + (int64_t(t.offset_y) - t.move.from_y) * elapsed /
                                                    m_options.move_ms);
}

void Scene::finish_move(Tab &t)
{
    if (!t.move.active)
        return;
    t.move.active = false;
    notify(t.owner, t.move.notify_port, t.uid, t.offset_x, t.offset_y, t.move.value);
}

Reply Scene::set_tab_offset(uint32_t c, uint16_t wire, int16_t x, int16_t y, int32_t notify_port,
                            int32_t value)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    int16_t from_x = current_offset_x(*t), from_y = current_offset_y(*t);
    // A move still under way ends where it stands, and says so.
    if (t->move.active) {
        t->offset_x = from_x;
        t->offset_y = from_y;
        finish_move(*t);
    }
    t->offset_x = x;
    t->offset_y = y;
    // Without a port to report to, the tab is placed at once.
    if (notify_port == 0)
        return reply_ok();
    if (m_options.move_ms <= 0 || (from_x == x && from_y == y)) {
        notify(c, notify_port, t->uid, x, y, value);
        return reply_ok();
    }
    t->move = Move{true, from_x, from_y, now(), notify_port, value};
    return reply_ok();
}

Reply Scene::set_tab_size(uint32_t c, uint16_t wire, std::array<uint16_t, 4> size, uint8_t flag)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    t->size = size;
    t->size_flag = flag;
    return reply_ok();
}

Reply Scene::set_tab_margins(uint32_t c, uint16_t wire, std::array<uint16_t, 4> margins)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    t->margins = margins;
    return reply_ok();
}

// ---------------------------------------------------------------------
// Widgets

Reply Scene::add_widget(uint32_t c, uint16_t wire, Widget w)
{
    Reply refusal;
    Tab *t = owned_tab(c, wire, refusal);
    if (!t)
        return refusal;
    if (t->widgets.size() >= k_widgets_per_tab)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    uint32_t uid = next_uid(k_widget_class, m_widget_counter, false);
    if (uid == 0)
        return reply_error(ERROR_TOO_MANY_WIDGETS);
    w.uid = uid;
    w.owner = c;
    w.tab = t->uid;
    t->widgets.push_back(uid);
    m_widgets.emplace(uid, std::move(w));
    return reply_created(uid);
}

Reply Scene::new_picture(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint32_t flags,
                         int32_t event_port, const std::string &picture)
{
    Reply refusal;
    if (!owned_tab(c, tab, refusal))
        return refusal;
    ImagePtr image = m_pictures ? m_pictures->load(picture) : nullptr;
    if (!image)
        return reply_error(ERROR_CANT_LOAD_PICTURE);
    Widget w;
    w.kind = WidgetKind::picture;
    w.x = x;
    w.y = y;
    w.width = static_cast<uint16_t>(image->width);
    w.height = static_cast<uint16_t>(image->height);
    w.flags = flags;
    w.event_port = event_port;
    w.picture = picture;
    w.image = std::move(image);
    return add_widget(c, tab, std::move(w));
}

Reply Scene::set_picture(uint32_t c, uint32_t uid, const std::string &picture)
{
    Reply refusal;
    Widget *w = owned_widget(c, uid, refusal);
    if (!w)
        return refusal;
    if (w->kind != WidgetKind::picture && w->kind != WidgetKind::button)
        return reply_error(ERROR_INVALID_UID);
    ImagePtr image;
    if (!picture.empty() || w->kind == WidgetKind::picture) {
        image = m_pictures ? m_pictures->load(picture) : nullptr;
        if (!image)
            return reply_error(ERROR_CANT_LOAD_PICTURE);
    }
    w->picture = picture;
    w->image = image;
    if (w->kind == WidgetKind::picture) {
        w->width = static_cast<uint16_t>(image->width);
        w->height = static_cast<uint16_t>(image->height);
    }
    return reply_ok();
}

Reply Scene::new_label(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                       uint16_t height, uint32_t flags, int32_t event_port, const std::string &text,
                       Rgba color)
{
    Widget w;
    w.kind = WidgetKind::label;
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    w.flags = flags;
    w.event_port = event_port;
    w.text = text;
    w.fg = color;
    w.fg.a = 255;
    return add_widget(c, tab, std::move(w));
}

Reply Scene::set_label_text(uint32_t c, uint32_t uid, uint32_t flags, const std::string &text)
{
    Reply refusal;
    Widget *w = owned_widget(c, uid, refusal);
    if (!w)
        return refusal;
    if (w->kind != WidgetKind::label)
        return reply_error(ERROR_INVALID_UID);
    w->text = text;
    w->flags = flags;
    return reply_ok();
}

Reply Scene::new_button(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                        uint16_t height, uint32_t flags, int32_t event_port,
                        const std::string &picture, const std::string &text, Rgba fg, Rgba bg)
{
    Reply refusal;
    if (!owned_tab(c, tab, refusal))
        return refusal;
    ImagePtr image;
    if (!picture.empty()) {
        image = m_pictures ? m_pictures->load(picture) : nullptr;
        if (!image)
            return reply_error(ERROR_CANT_LOAD_PICTURE);
    }
    Widget w;
    w.kind = WidgetKind::button;
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    w.flags = flags;
    w.event_port = event_port;
    w.picture = picture;
    w.image = std::move(image);
    w.text = text;
    w.fg = fg;
    w.fg.a = 255;
    w.color = bg;
    return add_widget(c, tab, std::move(w));
}

Reply Scene::new_color_area(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                            uint16_t height, uint32_t flags, int32_t event_port, Rgba color)
{
    Widget w;
    w.kind = WidgetKind::color_area;
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    w.flags = flags;
    w.event_port = event_port;
    w.color = color;
    return add_widget(c, tab, std::move(w));
}

Reply Scene::new_drawable(uint32_t c, uint16_t tab, int16_t x, int16_t y, uint16_t width,
                          uint16_t height, uint32_t shm, uint32_t flags, int32_t event_port)
{
    Reply refusal;
    if (!owned_tab(c, tab, refusal))
        return refusal;
    Widget w;
    w.kind = WidgetKind::drawable;
    w.x = x;
    w.y = y;
    w.flags = flags;
    w.event_port = event_port;
    if (shm != 0) {
        const Sharemem *block = sharemem(shm);
        if (!block)
            return reply_error(ERROR_INVALID_SHAREMEM_UID);
        if (block->owner != c)
            return reply_error(ERROR_RESTRICTED_COMMAND);
        if ((flags & ZUVO_PIXELS_RGBA) && !block->has_alpha)
            return reply_error(ERROR_SHAREMEM_HAS_NO_ALPHA);
        w.sharemem = shm;
        w.width = block->width;
        w.height = block->height;
    } else {
        if (width == 0 || height == 0)
            return reply_error(ERROR_INCORRECT_FORMAT);
        size_t bytes = size_t(width) * height * 4;
        if (bytes > k_max_drawable_bytes)
            return reply_error(ERROR_NO_MEMORY);
        w.width = width;
        w.height = height;
        w.pixels.assign(bytes, 0); // transparent until fed
    }
    return add_widget(c, tab, std::move(w));
}

Reply Scene::update_drawable(uint32_t c, uint32_t uid, int32_t first, uint32_t flags,
                             std::span<const uint8_t> data)
{
    Reply refusal;
    Widget *w = owned_widget(c, uid, refusal);
    if (!w)
        return refusal;
    if (w->kind != WidgetKind::drawable || w->sharemem != 0)
        return reply_error(ERROR_INVALID_UID);
    size_t per_pixel = (flags & ZUVO_PIXELS_RGBA) ? 4 : 3;
    size_t total = size_t(w->width) * w->height;
    if (data.size() % per_pixel != 0 || first < 0)
        return reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE);
    size_t count = data.size() / per_pixel;
    if (size_t(first) > total || count > total - size_t(first))
        return reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE);
    uint8_t *out = w->pixels.data() + size_t(first) * 4;
    for (size_t i = 0; i < count; ++i, out += 4) {
        const uint8_t *in = data.data() + i * per_pixel;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = per_pixel == 4 ? in[3] : 255;
    }
    return reply_ok();
}

Reply Scene::set_visibility(uint32_t c, uint32_t uid, uint8_t visible)
{
    Reply refusal;
    Widget *w = owned_widget(c, uid, refusal);
    if (!w)
        return refusal;
    w->visible = visible != 0;
    return reply_ok();
}

Reply Scene::set_widget_position(uint32_t c, uint32_t uid, int16_t x, int16_t y)
{
    Reply refusal;
    Widget *w = owned_widget(c, uid, refusal);
    if (!w)
        return refusal;
    w->x = x;
    w->y = y;
    return reply_ok();
}

Reply Scene::repaint_screen(uint32_t)
{
    ++m_repaints;
    return reply_ok();
}

// ---------------------------------------------------------------------
// Shared memory

Reply Scene::new_sharemem(uint32_t c, uint16_t width, uint16_t height, uint8_t alpha,
                          const std::string &path)
{
    if (width == 0 || height == 0 || !safe_sharemem_path(path))
        return reply_error(ERROR_CANT_SHARE_MEM);
    size_t need = size_t(width) * height * (alpha ? 3 : 2);
    unique_fd fd(
        retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (fd.get() < 0)
        return reply_error(ERROR_CANT_SHARE_MEM);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) < need)
        return reply_error(ERROR_CANT_SHARE_MEM);
    void *map = ::mmap(nullptr, need, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED)
        return reply_error(ERROR_CANT_SHARE_MEM);
    auto block = std::make_unique<Sharemem>();
    block->map = static_cast<const uint8_t *>(map);
    block->size = need;
    uint32_t uid = next_uid(k_sharemem_class, m_sharemem_counter, false);
    if (uid == 0)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    block->uid = uid;
    block->owner = c;
    block->width = width;
    block->height = height;
    block->has_alpha = alpha != 0;
    block->path = path;
    m_sharemems.emplace(uid, std::move(block));
    return reply_created(uid);
}

Reply Scene::destroy_sharemem(uint32_t c, uint32_t uid)
{
    auto it = m_sharemems.find(uid);
    if (it == m_sharemems.end())
        return reply_error(ERROR_INVALID_SHAREMEM_UID);
    if (it->second->owner != c)
        return reply_error(ERROR_RESTRICTED_COMMAND);
    for (auto &[wuid, w] : m_widgets)
        if (w.sharemem == uid)
            return reply_error(ERROR_SHMEM_IN_USE);
    m_sharemems.erase(it);
    return reply_ok();
}

// ---------------------------------------------------------------------
// Timers

Reply Scene::create_timer(uint32_t c, int32_t value, int32_t interval, uint8_t repeat)
{
    if (interval <= 0)
        return reply_error(ERROR_INCORRECT_FORMAT);
    uint32_t uid = next_uid(k_timer_class, m_timer_counter, true);
    if (uid == 0)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    Timer &t = m_timers[uid];
    t.uid = uid;
    t.owner = c;
    t.value = value;
    t.interval = interval;
    t.repeat = repeat != 0;
    t.due = now() + interval;
    return reply_created(uid);
}

Reply Scene::delete_timer(uint32_t c, uint16_t wire)
{
    auto it = m_timers.find(k_timer_class | wire);
    if (it == m_timers.end())
        return reply_error(ERROR_INVALID_UID);
    if (it->second.owner != c)
        return reply_error(ERROR_RESTRICTED_COMMAND);
    m_timers.erase(it);
    return reply_ok();
}

// ---------------------------------------------------------------------
// Application buses

Reply Scene::register_bus(uint32_t c, const std::string *name, int32_t notice_port)
{
    if (!name || name->empty())
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    if (is_library_port(notice_port))
        return reply_error(ZUVO_ERROR_INVALID_IPC_PORT);
    if (m_buses.count(*name))
        return reply_error(ZUVO_ERROR_BUS_ALREADY_REGISTERED);
    Bus &b = m_buses[*name];
    b.name = *name;
    b.owner = c;
    b.notice_port = notice_port;
    return reply_ok();
}

Reply Scene::unregister_bus(uint32_t c, const std::string *name)
{
    if (!name)
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    auto it = m_buses.find(*name);
    if (it == m_buses.end())
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    if (it->second.owner != c)
        return reply_error(ZUVO_ERROR_NO_OWNER);
    m_buses.erase(it);
    return reply_ok();
}

Reply Scene::subscribe_to_bus(uint32_t c, const std::string *name)
{
    if (!name)
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    auto it = m_buses.find(*name);
    if (it == m_buses.end())
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    Bus &b = it->second;
    if (!b.subscribers.insert(c).second)
        return reply_error(ZUVO_ERROR_ALREADY_SUBSCRIBED);
    if (b.notice_port != 0)
        m_outbox.push_back(Message{
            b.owner,
            MessageKind::bus_notice,
            b.notice_port,
            0,
            {long_value(ZUVO_REQUEST_SUBSCRIBE_TO_BUS), long_value(c), string_value(b.name)}});
    return reply_ok();
}

Reply Scene::unsubscribe_to_bus(uint32_t c, const std::string *name)
{
    if (!name)
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    auto it = m_buses.find(*name);
    if (it == m_buses.end())
        return reply_error(ZUVO_ERROR_INVALID_BUS);
    Bus &b = it->second;
    if (!b.subscribers.erase(c))
        return reply_error(ZUVO_ERROR_NOT_SUBSCRIBED);
    if (b.notice_port != 0)
        m_outbox.push_back(Message{
            b.owner,
            MessageKind::bus_notice,
            b.notice_port,
            0,
            {long_value(ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS), long_value(c), string_value(b.name)}});
    return reply_ok();
}

// ---------------------------------------------------------------------
// Placement, input and time

std::vector<Placement> Scene::placements(size_t index) const
{
    std::vector<Placement> out;
    if (index >= m_windows.size() || m_windows[index].clients.empty())
        return out;
    const Window &win = m_windows[index];
    const Client *c = client(win.clients.back());
    if (!c)
        return out;
    auto place = [&](uint32_t uid, int dx, int dy) {
        if (const Tab *t = tab(uid))
            out.push_back({uid, current_offset_x(*t) + dx, current_offset_y(*t) + dy});
    };
    if (!c->transition.active) {
        place(c->visible_tab, 0, 0);
        return out;
    }
    const Transition &tr = c->transition;
    int64_t span = std::max(1, m_options.move_ms);
    int64_t elapsed = std::clamp<int64_t>(now() - tr.start, 0, span);
    int w = win.width, h = win.height;
    int gone_x = int(w * elapsed / span), gone_y = int(h * elapsed / span);
    switch (tr.mode) {
    case 1: // the new tab comes in from the left, the old one leaves to the right
        place(tr.from_tab, gone_x, 0);
        place(tr.to_tab, gone_x - w, 0);
        break;
    case 2: // the new tab comes in from the right
        place(tr.from_tab, -gone_x, 0);
        place(tr.to_tab, w - gone_x, 0);
        break;
    default: // the new tab rises from the bottom over the old one
        place(tr.from_tab, 0, 0);
        place(tr.to_tab, 0, h - gone_y);
        break;
    }
    return out;
}

const Widget *Scene::widget_at(int x, int y) const
{
    for (size_t i = m_windows.size(); i-- > 0;) {
        const Window &win = m_windows[i];
        if (!win.shown || x < win.x || y < win.y || x >= win.x + win.width ||
            y >= win.y + win.height)
            continue;
        auto tabs = placements(i);
        for (auto p = tabs.rbegin(); p != tabs.rend(); ++p) {
            const Tab *t = tab(p->tab);
            for (auto it = t->widgets.rbegin(); it != t->widgets.rend(); ++it) {
                const Widget &w = m_widgets.at(*it);
                if (!w.visible || w.event_port == 0)
                    continue;
                int left = win.x + p->dx + w.x, top = win.y + p->dy + w.y;
                if (x >= left && y >= top && x < left + w.width && y < top + w.height)
                    return &w;
            }
        }
    }
    return nullptr;
}

void Scene::press(int x, int y, uint8_t buttons)
{
    advance();
    if (const Widget *w = widget_at(x, y)) {
        // Where the widget stands on screen now, for its relative position.
        int left = 0, top = 0;
        for (size_t i = 0; i < m_windows.size(); ++i)
            for (const Placement &p : placements(i))
                if (p.tab == w->tab) {
                    left = m_windows[i].x + p.dx + w->x;
                    top = m_windows[i].y + p.dy + w->y;
                }
        Message m;
        m.client = w->owner;
        m.kind = MessageKind::widget_event;
        m.port = w->event_port;
        m.values = {long_of(k_press), byte_value(buttons), long_value(w->uid), long_of(x - left),
                    long_of(y - top), long_of(x),          long_of(y)};
        m_outbox.push_back(std::move(m));
        return;
    }
    if (m_manager != 0)
        send_event(m_manager, as_long(ZUVO_PORT_EVENT), ZUVO_SR_TOUCH_EVENT,
                   {long_of(x), long_of(y)});
}

void Scene::advance()
{
    int64_t t = now();
    int64_t span = m_options.move_ms;
    for (auto &[uid, c] : m_clients)
        if (c.transition.active && t - c.transition.start >= span)
            finish_transition(c);
    for (auto &[uid, tb] : m_tabs)
        if (tb.move.active && t - tb.move.start >= span)
            finish_move(tb);
    std::vector<uint32_t> expired;
    for (auto &[uid, timer] : m_timers) {
        if (timer.due > t)
            continue;
        send_event(timer.owner, as_long(ZUVO_PORT_EVENT), ZUVO_SR_TIMER,
                   {long_value(uid), long_of(timer.value)});
        if (!timer.repeat) {
            expired.push_back(uid);
            continue;
        }
        // A server that was busy does not fire a burst of late expiries.
        timer.due += timer.interval;
        if (timer.due <= t)
            timer.due = t + timer.interval;
    }
    for (uint32_t uid : expired)
        m_timers.erase(uid);
}

int Scene::next_timeout() const
{
    int64_t t = now();
    int64_t next = -1;
    auto consider = [&](int64_t due) {
        int64_t wait = std::max<int64_t>(0, due - t);
        if (next < 0 || wait < next)
            next = wait;
    };
    for (auto &[uid, c] : m_clients)
        if (c.transition.active)
            consider(c.transition.start + m_options.move_ms);
    for (auto &[uid, tb] : m_tabs)
        if (tb.move.active)
            consider(tb.move.start + m_options.move_ms);
    for (auto &[uid, timer] : m_timers)
        consider(timer.due);
    return static_cast<int>(std::min<int64_t>(next, 1 << 30));
}

// ---------------------------------------------------------------------
// Dump

std::string Scene::dump() const
{
    std::ostringstream out;
    out << "screen " << m_options.width << "x" << m_options.height << " manager " << m_manager
        << " foreground " << m_foreground << " repaints " << m_repaints << "\n";
    for (size_t i = 0; i < m_windows.size(); ++i) {
        const Window &w = m_windows[i];
        out << "window " << i << " " << w.x << "," << w.y << " " << w.width << "x" << w.height
            << (w.shown ? " shown" : " hidden") << " clients";
        for (uint32_t c : w.clients)
            out << " " << c;
        out << "\n";
    }
    for (const auto &[uid, c] : m_clients) {
        out << "client " << uid << " " << quoted(c.name) << " kind " << c.kind << " window "
            << int(c.window) << " visible-tab " << hex(c.visible_tab);
        if (c.transition.active)
            out << " swapping-from " << hex(c.transition.from_tab) << " mode "
                << int(c.transition.mode);
        if (c.asked_to_close)
            out << " closing";
        out << "\n";
    }
    for (const auto &[uid, t] : m_tabs) {
        out << "tab " << hex(uid) << " owner " << t.owner << " offset " << current_offset_x(t)
            << "," << current_offset_y(t) << " bg " << rgba_text(t.background) << " margins "
            << t.margins[0] << "," << t.margins[1] << "," << t.margins[2] << "," << t.margins[3]
            << " size " << t.size[0] << "," << t.size[1] << "," << t.size[2] << "," << t.size[3]
            << "," << int(t.size_flag);
        if (t.move.active)
            out << " moving-to " << t.offset_x << "," << t.offset_y;
        if (t.destroy_pending)
            out << " destroy-pending";
        out << "\n";
        for (uint32_t wuid : t.widgets) {
            const Widget &w = m_widgets.at(wuid);
            out << "  widget " << hex(wuid) << " " << widget_kind_name(w.kind) << " " << w.x << ","
                << w.y << " " << w.width << "x" << w.height << " flags " << hex(w.flags) << " port "
                << hex(static_cast<uint32_t>(w.event_port)) << (w.visible ? " shown" : " hidden");
            if (w.kind == WidgetKind::picture || w.kind == WidgetKind::button)
                out << " picture " << quoted(w.picture);
            if (w.kind == WidgetKind::label || w.kind == WidgetKind::button)
                out << " text " << quoted(w.text) << " fg " << rgba_text(w.fg);
            if (w.kind == WidgetKind::button || w.kind == WidgetKind::color_area)
                out << " color " << rgba_text(w.color);
            if (w.kind == WidgetKind::drawable && w.sharemem)
                out << " sharemem " << hex(w.sharemem);
            out << "\n";
        }
    }
    for (const auto &[uid, b] : m_sharemems)
        out << "sharemem " << hex(uid) << " owner " << b->owner << " " << b->width << "x"
            << b->height << (b->has_alpha ? " alpha" : "") << " " << quoted(b->path) << "\n";
    for (const auto &[uid, t] : m_timers)
        out << "timer " << hex(uid) << " owner " << t.owner << " interval " << t.interval
            << " value " << t.value << (t.repeat ? " repeat" : " once") << "\n";
    for (const auto &[name, b] : m_buses) {
        out << "bus " << quoted(name) << " owner " << b.owner << " port "
            << hex(static_cast<uint32_t>(b.notice_port)) << " subscribers";
        for (uint32_t s : b.subscribers)
            out << " " << s;
        out << "\n";
    }
    return out.str();
}

} // namespace sim

/*
 * Keeps the server's live state: who is connected, how clients stack in windows, who has the
 * foreground, and what each user's pixels, text and descriptors add up to. A request method checks
 * rights and limits first, then changes the tables and returns a reply; messages for clients
 * gather in m_outbox until take_outbox hands them over. Moves and swaps under way wait in m_due,
 * ordered by end time. The caller's loop asks next_timeout how long it may sleep and calls advance
 * to finish what is due and fire timers. Presses are matched against the same placements that
 * drawing would use at that moment.
 */
#include "scene.hpp"

#include <unistd.h>

#include <algorithm>

#include "placement.hpp"
#include "uids.hpp"

namespace sim {

namespace {

constexpr int32_t k_press = 1;

} // namespace

scene_model::scene_model(scene_options options, picture_source *pictures, clock_function clock)
    : m_options(options), m_pictures(pictures), m_clock(std::move(clock)),
      m_shares(::geteuid(), m_options.pools), m_sharemems(m_options.sharemem_folder),
      m_timers(&m_shares)
{
    // One below the first uid, because add_client counts up before it uses the number: with
    // first_client_uid 100 this holds 99 and the first client gets 100.
    m_client_counter = m_options.first_client_uid - 1;
    // Until the manager defines its windows, one window covers the screen.
    window whole;
    whole.width = m_options.width;
    whole.height = m_options.height;
    m_windows.push_back(whole);
}

scene_model::~scene_model() = default;

// ---------------------------------------------------------------------
// Lookups

const client *scene_model::find_client(uint32_t uid) const { return find_in(m_clients, uid); }

const tab *scene_model::find_tab(uint32_t uid) const { return find_in(m_tabs, uid); }

// The wire carries the low 16 bits of a tab's uid; the class bits are put back before the lookup.
const tab *scene_model::find_tab_by_wire(uint16_t low) const { return find_tab(k_tab_class | low); }

const widget *scene_model::find_widget(uint32_t uid) const { return find_in(m_widgets, uid); }

// Gives the tab if client c owns it, else a refusal the caller can return as its reply: one code
// for no such tab, another for a tab of someone else's.
found<tab> scene_model::owned_tab(uint32_t c, uint16_t wire)
{
    return find_owned(m_tabs, k_tab_class | wire, c, ERROR_INVALID_TAB_UID);
}

found<widget> scene_model::owned_widget(uint32_t c, uint32_t uid)
{
    return find_owned(m_widgets, uid, c, ERROR_INVALID_UID);
}

// ---------------------------------------------------------------------
// Outgoing messages

void scene_model::send_event(uint32_t client, int32_t port, std::vector<value> values)
{
    m_outbox.push_back(message_to(client, message_kind::event, port, std::move(values)));
}

// The end of a move or a swap: the event code, the tab, where it stands
// and the value the request passed (the move value, or the swap mode).
void scene_model::notify(uint32_t client, int32_t port, uint32_t tab, int16_t x, int16_t y,
                         int32_t value)
{
    // Port 0 means that nobody asked to hear of the end, so nothing is queued.
    if (port == 0)
        return;
    m_outbox.push_back(message_to(client, message_kind::notification, port,
                                  zuvo::server::scroll_notification(tab, x, y, value)));
}

std::vector<message> scene_model::take_outbox()
{
    std::vector<message> out;
    // The swap leaves the member empty, so each message is handed out once and in the order it was
    // queued.
    out.swap(m_outbox);
    return out;
}

// ---------------------------------------------------------------------
// Clients

uint32_t scene_model::add_client(int32_t kind, std::string name)
{
    return add_client(kind, std::move(name), ::geteuid());
}

// Only asks whether the user's text share has room for the name; nothing is booked here. The
// overload of add_client that takes a user books the name without asking, so a caller that wants
// the limit kept must call this first.
bool scene_model::admit_client(uint32_t user, const std::string &name) const
{
    return m_shares.admit(user, share::text_bytes, name.size());
}

uint32_t scene_model::add_client(int32_t kind, std::string name, uint32_t user)
{
    // Counts on past 0 and past uids still in use, which matters once the counter has wrapped
    // round. 0 must not be given out: m_manager and m_foreground use it for "none".
    do {
        ++m_client_counter;
    } while (m_client_counter == 0 || m_clients.count(m_client_counter));
    uint32_t uid = m_client_counter;
    client &c = m_clients[uid];
    c.uid = uid;
    c.user = user;
    c.kind = kind;
    c.name = std::move(name);
    m_shares.take(user, share::text_bytes, c.name.size());
    c.window = 0;
    c.rearranged = true; // it stands on top of window 0 now
    m_windows[0].clients.push_back(uid);
    // The first client of kind 1 to come while there is no manager takes that role and is not
    // announced. Later ones, of kind 1 too, are announced to it like any other client.
    if (kind == 1 && m_manager == 0) {
        m_manager = uid;
    } else if (m_manager != 0) {
        send_event(m_manager, k_event_port, zuvo::server::new_client_event(uid, c.name));
    }
    if (m_foreground == 0)
        change_foreground(uid);
    return uid;
}

void scene_model::detach_from_window(uint32_t client)
{
    for (auto &w : m_windows)
        std::erase(w.clients, client);
}

// Takes a client out of every table. The order matters: shares are given back while the record and
// the block table can still say how much was held, and the record itself goes last.
void scene_model::remove_client(uint32_t uid)
{
    auto it = m_clients.find(uid);
    if (it == m_clients.end())
        return;
    // Both are noted now because the manager's event at the end needs them after the record is
    // gone.
    bool was_foreground = m_foreground == uid;
    uint8_t window = it->second.window;

    // The due entry is found by its start time, which is lost with the record.
    if (it->second.transition.active)
        unschedule(swap_key(uid), it->second.transition.start);
    // A copy, so that the loop does not walk the client's own set while its tabs are being erased.
    const std::vector<uint32_t> tabs(it->second.tab_uids.begin(), it->second.tab_uids.end());
    for (uint32_t t : tabs)
        erase_tab(t);
    // With the widgets gone, what the client still holds is its blocks'
    // pixels and descriptors, and its buses' names.
    const client &gone = it->second;
    m_pixel_bytes -= gone.pixel_bytes;
    m_shares.give_back(gone.user, share::pixel_bytes, gone.pixel_bytes);
    // The blocks must be counted before forget_owner below drops them from the table.
    m_shares.give_back(gone.user, share::descriptors, m_sharemems.count_of(uid));
    m_shares.give_back(gone.user, share::text_bytes, gone.text_bytes + gone.name.size());
    m_timers.forget_owner(uid);
    m_sharemems.forget_owner(uid);
    m_buses.forget_client(uid, m_outbox);
    detach_from_window(uid);
    // Comes after the bus table's turn, since that is handed the same outbox: whatever is
    // addressed to the leaving client is dropped, whoever queued it.
    std::erase_if(m_outbox, [&](const message &m) { return m.client == uid; });
    m_clients.erase(it);
    // No other client is raised in its place; the foreground stays empty until a client is added
    // or raised.
    if (was_foreground)
        m_foreground = 0;

    // The manager's own leaving is told to nobody. With m_manager at 0 the window requests are
    // open to every client, and the next client of kind 1 takes the role.
    if (uid == m_manager) {
        m_manager = 0;
        return;
    }
    if (m_manager != 0)
        send_event(m_manager, k_event_port,
                   zuvo::server::destroyed_client_event(uid, was_foreground ? 1 : 0, window));
}

void scene_model::change_foreground(uint32_t client)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    // Raising a client also puts it on top of its window.
    auto &stack = m_windows[it->second.window].clients;
    // The back of the list is the top of the window, so erasing and appending raises the client.
    std::erase(stack, client);
    stack.push_back(client);
    // A client already in the foreground is only restacked; it gets no second event.
    if (m_foreground == client)
        return;
    // The old client hears that it lost the foreground before the new one hears that it gained it.
    if (m_foreground != 0)
        send_event(m_foreground, k_event_port, zuvo::server::moved_to_bg_event());
    m_foreground = client;
    send_event(client, k_event_port, zuvo::server::moved_to_fg_event());
}

// ---------------------------------------------------------------------
// Windows and the foreground

reply scene_model::define_windows(uint32_t c, const std::vector<window_def> &defs)
{
    if (m_manager != 0 && !is_manager(c))
        return reply_error(ERROR_RESTRICTED_COMMAND);
    // At least one window must remain: add_client and the fallback below use window 0 without
    // checking that it exists.
    if (defs.empty())
        return reply_error(ERROR_INVALID_WINDOW_SIZE);
    // All definitions are checked before anything changes, so a refusal leaves the old layout
    // whole. The sums are made in 32 bits and may just reach the edge: on a screen 480 wide, x 400
    // with width 80 fits and width 81 is refused.
    for (const auto &d : defs) {
        if (d.width == 0 || d.height == 0 || uint32_t(d.x) + d.width > m_options.width ||
            uint32_t(d.y) + d.height > m_options.height)
            return reply_error(ERROR_INVALID_WINDOW_SIZE);
    }
    rearranged_by(c);
    std::vector<window> next(defs.size());
    for (size_t i = 0; i < defs.size(); ++i) {
        next[i].x = defs[i].x;
        next[i].y = defs[i].y;
        next[i].width = defs[i].width;
        next[i].height = defs[i].height;
        next[i].shown = defs[i].shown != 0;
        // Windows keep their clients by index, whatever their new place and size.
        if (i < m_windows.size())
            next[i].clients = std::move(m_windows[i].clients);
    }
    // Clients of windows that no longer exist fall back to window 0.
    for (size_t i = defs.size(); i < m_windows.size(); ++i) {
        for (uint32_t client : m_windows[i].clients) {
            // The client's own window number must change along with the lists. Those moved land
            // above window 0's clients: going from three windows to one, the top client of the
            // last non-empty dropped window ends on top.
            m_clients[client].window = 0;
            next[0].clients.push_back(client);
        }
    }
    m_windows = std::move(next);
    return reply_ok();
}

reply scene_model::set_client_window(uint32_t c, uint32_t client, uint8_t window)
{
    if (m_manager != 0 && !is_manager(c))
        return reply_error(ERROR_RESTRICTED_COMMAND);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return reply_error(ERROR_INVALID_UID);
    if (window >= m_windows.size())
        return reply_error(ERROR_WINDOW_OUT_OF_RANGE);
    rearranged_by(c);
    // Taken out first, so that a client stands in one list once. Naming the window it is already
    // in therefore raises it to the top there.
    detach_from_window(client);
    it->second.window = window;
    m_windows[window].clients.push_back(client);
    return reply_ok();
}

reply scene_model::set_window_visibility(uint32_t c, uint8_t window, uint8_t visible)
{
    if (m_manager != 0 && !is_manager(c))
        return reply_error(ERROR_RESTRICTED_COMMAND);
    if (window >= m_windows.size())
        return reply_error(ERROR_WINDOW_OUT_OF_RANGE);
    rearranged_by(c);
    m_windows[window].shown = visible != 0;
    return reply_ok();
}

reply scene_model::set_fg_app(uint32_t c, uint32_t client)
{
    // Even with a manager present, a client may raise itself, but not another.
    if (m_manager != 0 && !is_manager(c) && client != c)
        return reply_error(ERROR_RESTRICTED_COMMAND);
    if (!m_clients.count(client))
        return reply_error(ERROR_INVALID_UID);
    rearranged_by(c);
    change_foreground(client);
    return reply_ok();
}

reply scene_model::close_client(uint32_t c, uint32_t client)
{
    if (m_manager != 0 && !is_manager(c) && client != c)
        return reply_error(ERROR_RESTRICTED_COMMAND);
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return reply_error(ERROR_INVALID_UID);
    // Only a request to leave: the client keeps its record and all it holds until remove_client is
    // called.
    it->second.asked_to_close = true;
    // Port 0: the library handles it even inside a modal wait, which then
    // ends as cancelled.
    send_event(client, 0, zuvo::server::exit_event());
    return reply_ok();
}

void scene_model::rearranged_by(uint32_t c)
{
    if (auto it = m_clients.find(c); it != m_clients.end())
        it->second.rearranged = true;
}

// Hands the callback whether this client changed the arrangement since its last repaint, and
// clears the mark. A new client starts out marked, so its first repaint reports true.
reply scene_model::repaint_screen(uint32_t c)
{
    ++m_repaints;
    bool rearranged = false;
    if (auto it = m_clients.find(c); it != m_clients.end()) {
        rearranged = it->second.rearranged;
        it->second.rearranged = false;
    }
    if (m_on_repaint)
        m_on_repaint(c, rearranged);
    return reply_ok();
}

// ---------------------------------------------------------------------
// Shared memory, timers and buses: the tables do the work

reply scene_model::new_sharemem(uint32_t c, uint16_t width, uint16_t height, uint8_t alpha,
                                const std::string &path)
{
    auto owner = m_clients.find(c);
    if (owner == m_clients.end())
        return reply_error(ERROR_RESTRICTED_COMMAND);
    // The server copies a shown block's bytes: they count as its pixels.
    uint64_t bytes = sharemem_table::block_bytes(width, height, alpha);
    if (reply r = admit_pixels(owner->second, bytes, ERROR_CANT_SHARE_MEM); r != reply_ok())
        return r;
    // Each block keeps its file open.
    const uint32_t user = owner->second.user;
    if (!m_shares.admit(user, share::descriptors, 1))
        return reply_error(ERROR_CANT_SHARE_MEM);
    reply r = m_sharemems.create(c, user, width, height, alpha, path);
    // Counted only once the block exists, so a failed create leaves the client's, the scene's and
    // the user's totals as they were.
    if (r.kind == ZUVO_SR_NEW_WIDGET) {
        // Admitted, so within the limits and a size_t.
        owner->second.pixel_bytes += size_t(bytes);
        m_pixel_bytes += size_t(bytes);
        m_shares.take(user, share::pixel_bytes, bytes);
        m_shares.take(user, share::descriptors, 1);
    }
    return r;
}

reply scene_model::destroy_sharemem(uint32_t c, uint32_t uid)
{
    auto block = m_sharemems.owned_by(c, uid);
    if (!block)
        return block.refusal();
    // A block that still has users is refused, and its bytes stay counted.
    if (m_block_users.count(uid))
        return reply_error(ERROR_SHMEM_IN_USE);
    // Read before the erase, which ends the record that block points to.
    size_t bytes = block->size;
    m_sharemems.erase(uid);
    client &owner = m_clients[c];
    owner.pixel_bytes -= bytes;
    m_pixel_bytes -= bytes;
    m_shares.give_back(owner.user, share::pixel_bytes, bytes);
    m_shares.give_back(owner.user, share::descriptors, 1);
    return reply_ok();
}

reply scene_model::create_timer(uint32_t c, int32_t value, int32_t interval, uint8_t repeat)
{
    auto owner = m_clients.find(c);
    return m_timers.create(c, value, interval, repeat, now(),
                           owner != m_clients.end() ? owner->second.user : k_unknown_user);
}

reply scene_model::delete_timer(uint32_t c, uint16_t wire) { return m_timers.remove(c, wire); }

reply scene_model::register_bus(uint32_t c, const std::string *name, int32_t notice_port)
{
    auto owner = m_clients.find(c);
    if (owner == m_clients.end())
        return reply_error(ERROR_RESTRICTED_COMMAND);
    // A missing name counts as no bytes here; the bus table decides what to answer to it.
    size_t bytes = name ? name->size() : 0;
    // Compared with the room left rather than by adding, so a long name cannot overflow the sum.
    // This relies on text_bytes never passing the limit, which is why it grows only after this
    // check.
    if (bytes > k_max_text_bytes_per_client - owner->second.text_bytes ||
        !m_shares.admit(owner->second.user, share::text_bytes, bytes))
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    reply r = m_buses.register_bus(c, name, notice_port);
    if (r == reply_ok()) {
        owner->second.text_bytes += bytes;
        m_shares.take(owner->second.user, share::text_bytes, bytes);
    }
    return r;
}

reply scene_model::unregister_bus(uint32_t c, const std::string *name)
{
    reply r = m_buses.unregister_bus(c, name);
    // The name is read only after success, so the table must not answer OK to a null one.
    if (r == reply_ok()) {
        client &owner = m_clients[c];
        owner.text_bytes -= name->size();
        m_shares.give_back(owner.user, share::text_bytes, name->size());
    }
    return r;
}

reply scene_model::subscribe_to_bus(uint32_t c, const std::string *name)
{
    return m_buses.subscribe(c, name, m_outbox);
}

reply scene_model::unsubscribe_to_bus(uint32_t c, const std::string *name)
{
    return m_buses.unsubscribe(c, name, m_outbox);
}

// ---------------------------------------------------------------------
// placement, input and time

std::vector<placement> scene_model::placements(size_t index) const
{
    // An empty window shows nothing; otherwise only the client at the back of the list, the top
    // one, is placed.
    if (index >= m_windows.size() || m_windows[index].clients.empty())
        return {};
    const window &win = m_windows[index];
    const client *c = find_client(win.clients.back());
    if (!c)
        return {};
    return place_tabs(
        win, *c, [this](uint32_t uid) { return find_tab(uid); }, m_options.move_ms, now());
}

// Finds the frontmost widget that takes input at a screen point. Windows, tabs and widgets are
// each walked from last to first, the reverse of drawing order. A window without a hit does not
// stop the search, which goes on to the windows below.
scene_model::hit scene_model::widget_at(int x, int y) const
{
    for (size_t i = m_windows.size(); i-- > 0;) {
        const window &win = m_windows[i];
        if (!win.shown || x < win.x || y < win.y || x >= win.x + win.width ||
            y >= win.y + win.height)
            continue;
        auto tabs = placements(i);
        for (auto p = tabs.rbegin(); p != tabs.rend(); ++p) {
            // Not checked for null: place_tabs lists only tabs that the same lookup found.
            const tab *t = find_tab(p->tab);
            for (auto it = t->widgets.rbegin(); it != t->widgets.rend(); ++it) {
                const widget &w = m_widgets.at(*it);
                // Hidden widgets and those without an event port let the press through to whatever
                // lies beneath.
                if (!w.visible || w.event_port == 0)
                    continue;
                // Window, tab shift and widget offset add up: a window at x 100, a tab shifted by
                // -20 and a widget at 5 give a left edge of 85. A press at x 90 is then reported
                // as 5 within the widget.
                int left = win.x + p->dx + w.x, top = win.y + p->dy + w.y;
                if (x >= left && y >= top && x < left + w.width && y < top + w.height)
                    return {&w, left, top};
            }
        }
    }
    return {};
}

void scene_model::press(int x, int y, uint8_t buttons)
{
    // A touch screen reports no point beyond its edges; a pointer record
    // that names one is dropped, as a tap there is refused.
    if (x < 0 || y < 0 || x >= m_options.width || y >= m_options.height)
        return;
    // Moves and swaps whose time is up are finished first, so that the press meets the scene as it
    // now stands.
    advance();
    if (hit found = widget_at(x, y); found.target) {
        const widget &w = *found.target;
        m_outbox.push_back(
            message_to(w.owner, message_kind::widget_event, w.event_port,
                       zuvo::server::widget_event(k_press, buttons, w.uid, x - found.left,
                                                  y - found.top, x, y)));
        return;
    }
    // A press that hits no widget goes to the manager, or nowhere when there is none.
    if (m_manager != 0)
        send_event(m_manager, k_event_port, zuvo::server::touch_event(x, y));
}

void scene_model::schedule(uint64_t key, int64_t start)
{
    m_due.emplace(start + m_options.move_ms, key);
}

void scene_model::unschedule(uint64_t key, int64_t start)
{
    // The entry is matched by end time and key together, so start must be the value given to
    // schedule. With move_ms 300, a start of 1000 is filed under 1300, and any other start would
    // leave that entry behind.
    m_due.erase({start + m_options.move_ms, key});
}

void scene_model::advance()
{
    int64_t t = now();
    // Only what is due is looked at: the entry goes first, since finishing
    // a swap may erase tabs and their entries.
    while (!m_due.empty() && m_due.begin()->first <= t) {
        ++m_pass_visits;
        uint64_t key = m_due.begin()->second;
        m_due.erase(m_due.begin());
        // Swap keys have bits set above the low 32, move keys have none; the low half is the
        // client's or the tab's uid. An entry whose object is gone is passed over.
        if (key >> 32) {
            auto c = m_clients.find(static_cast<uint32_t>(key));
            if (c != m_clients.end())
                finish_transition(c->second);
        } else {
            auto tb = m_tabs.find(static_cast<uint32_t>(key));
            if (tb != m_tabs.end())
                finish_move(tb->second);
        }
    }
    // Timers come last and use the same instant, so their messages follow those of the moves and
    // swaps ended above.
    m_timers.fire(t, m_outbox);
}

// Milliseconds until something is due, 0 if it is already late, -1 if nothing waits. At time 1000,
// a move ending at 1300 and a timer due at 1250 give 250.
int scene_model::next_timeout() const
{
    int64_t t = now();
    int64_t next = -1;
    auto consider = [&](int64_t due) {
        int64_t wait = std::max<int64_t>(0, due - t);
        if (next < 0 || wait < next)
            next = wait;
    };
    if (!m_due.empty()) {
        ++m_pass_visits;
        consider(m_due.begin()->first);
    }
    if (int64_t due = m_timers.next_due(); due >= 0)
        consider(due);
    // Capped so that a far-off timer still fits an int; -1 passes through unchanged.
    return static_cast<int>(std::min<int64_t>(next, 1 << 30));
}

} // namespace sim

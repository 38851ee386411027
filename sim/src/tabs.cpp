// Tabs: creating and destroying them, the visible tab of each client and
// its animated swaps, and animated moves of a tab inside its window.
#include <algorithm>

#include "placement.hpp"
#include "scene.hpp"
#include "uids.hpp"

namespace sim {

namespace {

// One bit of the flags given to destroy_tab, tested with a mask, so a value such as 9 sets it too
// and the other bits change nothing.
constexpr uint32_t k_destroy_when_replaced = 8;

} // namespace

reply scene_model::new_tab(uint32_t c)
{
    auto owner = m_clients.find(c);
    // Both limits are tested before a uid is drawn, and the counters change only once there is
    // one, so a refusal leaves nothing to undo.
    if (owner != m_clients.end() && (owner->second.tabs >= k_max_tabs_per_client ||
                                     !m_shares.admit(owner->second.user, share::tab_uids, 1)))
        return reply_error(ERROR_CANT_CREATE_TAB);
    uint32_t uid = next_uid(k_tab_class, k_wire16_uids, m_tab_counter, m_tabs);
    // Zero means no uid could be had; visible_tab and from_tab also use zero for no tab, so it
    // must not become a key of m_tabs.
    if (uid == 0)
        return reply_error(ERROR_CANT_CREATE_TAB);
    if (owner != m_clients.end()) {
        ++owner->second.tabs;
        owner->second.tab_uids.insert(uid);
        m_shares.take(owner->second.user, share::tab_uids, 1);
    }
    tab &t = m_tabs[uid];
    t.uid = uid;
    t.owner = c;
    return reply_created(uid);
}

// Undoes what new_tab recorded and takes the tab's widgets with it. An unknown uid is ignored.
// References to the tab are dead afterwards, so callers must have read what they need from it.
void scene_model::erase_tab(uint32_t uid)
{
    auto it = m_tabs.find(uid);
    if (it == m_tabs.end())
        return;
    // The schedule entry is found by key and start time, both read from the tab, so this comes
    // before the tab is erased.
    if (it->second.move.active)
        unschedule(move_key(uid), it->second.move.start);
    auto owner = m_clients.find(it->second.owner);
    for (uint32_t w : it->second.widgets) {
        auto gone = m_widgets.find(w);
        if (gone == m_widgets.end())
            continue;
        // The refund is worked out from the widget itself, so it precedes the erase.
        if (owner != m_clients.end())
            refund(owner->second, gone->second);
        m_widgets.erase(gone);
    }
    if (owner != m_clients.end()) {
        client &c = owner->second;
        --c.tabs;
        c.tab_uids.erase(uid);
        m_shares.give_back(c.user, share::tab_uids, 1);
        if (c.visible_tab == uid)
            c.visible_tab = 0;
        // A swap losing its old tab runs on with from_tab at zero, which finish_transition skips.
        // A swap losing its new tab has nothing left to show, so it ends here and is reported with
        // offsets of zero.
        if (c.transition.active) {
            if (c.transition.from_tab == uid)
                c.transition.from_tab = 0;
            if (c.transition.to_tab == uid) {
                c.transition.active = false;
                unschedule(swap_key(c.uid), c.transition.start);
                notify(c.uid, c.transition.notify_port, uid, 0, 0, c.transition.mode);
            }
        }
    }
    m_tabs.erase(it);
}

reply scene_model::destroy_tab(uint32_t c, uint16_t wire, int32_t flags)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    const client &owner = m_clients[c];
    // During a swap the outgoing tab is still on screen though visible_tab already names the new
    // one, so both count as shown.
    bool shown = owner.visible_tab == t->uid ||
                 (owner.transition.active && owner.transition.from_tab == t->uid);
    // A tab that is not shown goes at once even with the flag. A shown one is only marked, and
    // erased when a later swap has replaced it.
    if ((static_cast<uint32_t>(flags) & k_destroy_when_replaced) && shown) {
        t->destroy_pending = true;
        return reply_ok();
    }
    erase_tab(t->uid);
    return reply_ok();
}

void scene_model::finish_transition(client &c)
{
    if (!c.transition.active)
        return;
    // Cleared before erase_tab can run, which would otherwise treat the swap as still under way
    // and edit it.
    c.transition.active = false;
    unschedule(swap_key(c.uid), c.transition.start);
    uint32_t from = c.transition.from_tab;
    if (from != 0 && from != c.visible_tab) {
        auto it = m_tabs.find(from);
        if (it != m_tabs.end() && it->second.destroy_pending)
            erase_tab(from);
    }
    const tab *shown = find_tab(c.transition.to_tab);
    notify(c.uid, c.transition.notify_port, c.transition.to_tab, shown ? shown->offset_x : 0,
           shown ? shown->offset_y : 0, c.transition.mode);
}

reply scene_model::set_visible_tab(uint32_t c, uint16_t wire, uint8_t mode, int32_t notify_port)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    if (mode > 3)
        return reply_error(ERROR_INVALID_SWAP_MODE);
    client &cl = m_clients[c];
    // An earlier swap is closed while visible_tab still names its target. With A to B under way
    // and C asked for, B is reported first, then the new swap starts from B.
    finish_transition(cl);
    uint32_t uid = t->uid;
    uint32_t old = cl.visible_tab;
    bool pending = t->destroy_pending;
    cl.visible_tab = uid;
    // No animation is needed, so the replaced tab can go and the report is sent immediately. In
    // the other branch both wait for finish_transition, because the old tab is still drawn.
    if (old == uid || mode == 0 || m_options.move_ms <= 0) {
        if (old != uid && old != 0) {
            auto it = m_tabs.find(old);
            if (it != m_tabs.end() && it->second.destroy_pending)
                erase_tab(old);
        }
        notify(c, notify_port, uid, t->offset_x, t->offset_y, mode);
    } else {
        cl.transition = swap_transition{true, old, uid, mode, now(), notify_port};
        schedule(swap_key(c), cl.transition.start);
    }
    // The tab is shown, but its destruction asked for earlier still stands.
    return pending ? reply_error(ERROR_DESTROY_DELAYED) : reply_ok();
}

reply scene_model::get_visible_tab(uint32_t c)
{
    const client *cl = find_client(c);
    if (!cl || cl->visible_tab == 0)
        return reply_error(ERROR_NO_VISIBLE_TAB);
    return reply_created(cl->visible_tab);
}

reply scene_model::set_tab_bg(uint32_t c, uint16_t wire, rgba color)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    t->background = color;
    return reply_ok();
}

// Where a tab under way stands now on one axis, from where its move began
// to where it ends.
int16_t scene_model::moved_so_far(const tab &t, int16_t from, int16_t to) const
{
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return sim::moved_so_far(t, from, to, m_options.move_ms, now());
}

int16_t scene_model::current_offset_x(const tab &t) const
{
    return moved_so_far(t, t.move.from_x, t.offset_x);
}

int16_t scene_model::current_offset_y(const tab &t) const
{
    return moved_so_far(t, t.move.from_y, t.offset_y);
}

// Reports the offsets as they stand in the tab, so a caller stopping a move early must first store
// the position reached.
void scene_model::finish_move(tab &t)
{
    if (!t.move.active)
        return;
    t.move.active = false;
    unschedule(move_key(t.uid), t.move.start);
    notify(t.owner, t.move.notify_port, t.uid, t.offset_x, t.offset_y, t.move.value);
}

reply scene_model::set_tab_offset(uint32_t c, uint16_t wire, int16_t x, int16_t y,
                                  int32_t notify_port, int32_t value)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    // Read before the offsets change, since offset_x and offset_y hold the destination while a
    // move runs. A tab going from 0 to 100 and caught at 40, then sent to 10, reports 40 for the
    // old move and starts the new one from 40.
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
    // Nothing to animate, yet a client that gave a port still gets its report.
    if (m_options.move_ms <= 0 || (from_x == x && from_y == y)) {
        notify(c, notify_port, t->uid, x, y, value);
        return reply_ok();
    }
    t->move = tab_move{true, from_x, from_y, now(), notify_port, value};
    schedule(move_key(t->uid), t->move.start);
    return reply_ok();
}

reply scene_model::set_tab_size(uint32_t c, uint16_t wire, std::array<uint16_t, 4> size,
                                uint8_t flag)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    t->size = size;
    t->size_flag = flag;
    return reply_ok();
}

reply scene_model::set_tab_margins(uint32_t c, uint16_t wire, std::array<uint16_t, 4> margins)
{
    auto t = owned_tab(c, wire);
    if (!t)
        return t.refusal();
    t->margins = margins;
    return reply_ok();
}

} // namespace sim

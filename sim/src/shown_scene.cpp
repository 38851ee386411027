/*
 * Keeps a copy of each client's part of the scene as it was last taken, so that the picture
 * changes at a take and not with each change to the live scene. forget_gone drops clients the live
 * scene no longer has, and same_part and differing_clients compare the copy with the live scene.
 * placements and animating use the copied records but read the clock and the move duration from
 * the live scene, which is held by pointer and must outlive this object.
 */
#include "shown_scene.hpp"

#include <cstring>

#include "placement.hpp"

namespace sim {
namespace {

// What of a record changes the picture: a field left out here would let a
// change the compositor draws pass unnoticed as shown.
bool same_drawing(const widget &a, const widget &b)
{
    // sharemem compares only the block's uid; same_part compares the pixels behind it.
    return a.kind == b.kind && a.tab == b.tab && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.flags == b.flags && a.visible == b.visible &&
           a.text == b.text && a.picture == b.picture && a.image == b.image && a.fg == b.fg &&
           a.color == b.color && a.sharemem == b.sharemem && a.pixels == b.pixels;
}

bool same_drawing(const tab &a, const tab &b)
{
    // The start point and time of a move count only while it is active, so leftovers of a finished
    // one make no difference. widgets compares the uids and their order; the records behind them
    // are compared in same_part.
    return a.background == b.background && a.offset_x == b.offset_x && a.offset_y == b.offset_y &&
           a.move.active == b.move.active &&
           (!a.move.active || (a.move.from_x == b.move.from_x && a.move.from_y == b.move.from_y &&
                               a.move.start == b.move.start)) &&
           a.size == b.size && a.size_flag == b.size_flag && a.widgets == b.widgets;
}

bool same_drawing(const client &a, const client &b)
{
    const swap_transition &x = a.transition, &y = b.transition;
    return a.visible_tab == b.visible_tab && x.active == y.active &&
           (!x.active || (x.from_tab == y.from_tab && x.to_tab == y.to_tab && x.mode == y.mode &&
                          x.start == y.start));
}

bool same_windows(const std::vector<window> &a, const std::vector<window> &b)
{
    // Checked first because the loop indexes b by a's length. The order within clients matters as
    // well, since the last one is on top.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
            a[i].height != b[i].height || a[i].shown != b[i].shown || a[i].clients != b[i].clients)
            return false;
    return true;
}

kept_block keep(const sharemem_block &block)
{
    kept_block kept;
    kept.width = block.width;
    kept.height = block.height;
    kept.has_alpha = block.has_alpha;
    // The bytes are copied because read hands out the block's own buffer, which its next read
    // overwrites. whole is set only after a full read, so a copy without pixels can be told from
    // one with them.
    if (const uint8_t *bytes = block.read()) {
        kept.bytes.assign(bytes, bytes + block.size);
        kept.whole = true;
    }
    return kept;
}

// The blocks a client's kept widgets show.
template <class widget_map>
std::set<uint32_t> blocks_shown(const widget_map &widgets, uint32_t client)
{
    // A set, so a block shown by two widgets is listed and copied once.
    std::set<uint32_t> out;
    for (const auto &[uid, w] : widgets)
        if (w.owner == client && w.kind == widget_kind::drawable && w.sharemem != 0)
            out.insert(w.sharemem);
    return out;
}

} // namespace

shown_scene::shown_scene(const scene_model &live)
    : m_live(&live), m_width(live.width()), m_height(live.height())
{
    // The windows as they stand, without the clients that have not drawn.
    m_windows = live.windows();
    for (window &w : m_windows)
        w.clients.clear();
}

void shown_scene::take(const scene_model &live, uint32_t c, bool rearranged)
{
    const client *record = live.find_client(c);
    if (!record)
        return;
    m_clients[c] = *record;
    // The old entries go first, or tabs and widgets the client has removed since the last take
    // would stay on the screen.
    std::erase_if(m_tabs, [c](const auto &entry) { return entry.second.owner == c; });
    std::erase_if(m_widgets, [c](const auto &entry) { return entry.second.owner == c; });
    for (const auto &[uid, t] : live.tabs()) {
        if (t.owner != c)
            continue;
        m_tabs[uid] = t;
        for (uint32_t w : t.widgets)
            if (const widget *found = live.find_widget(w))
                m_widgets[w] = *found;
    }
    // The old list tells which copies to drop, so it is used up before the next statement replaces
    // it.
    for (uint32_t block : m_blocks_of[c])
        m_blocks.erase(block);
    // Reads m_widgets, so it has to follow the loop that fills in the client's new widgets.
    m_blocks_of[c] = blocks_shown(m_widgets, c);
    // The pixels are copied now; what the client draws into the file later is not seen in this
    // copy until the next take.
    for (uint32_t block : m_blocks_of[c])
        if (const sharemem_block *found = live.find_sharemem(block))
            m_blocks[block] = keep(*found);
    // Needs the client's record stored above: painted_only keeps only clients found in m_clients,
    // so on a first take c would otherwise be left out of its window.
    if (rearranged)
        m_windows = painted_only(live.windows());
}

// The windows with only the clients that have drawn at least once: a
// client that never asked for a repaint is not on the screen yet, however
// others arrange it.
std::vector<window> shown_scene::painted_only(std::vector<window> windows) const
{
    for (window &w : windows)
        std::erase_if(w.clients, [this](uint32_t c) { return !m_clients.count(c); });
    return windows;
}

bool shown_scene::forget_gone(const scene_model &live)
{
    bool gone = false;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        uint32_t c = it->first;
        if (live.find_client(c)) {
            ++it;
            continue;
        }
        std::erase_if(m_tabs, [c](const auto &entry) { return entry.second.owner == c; });
        std::erase_if(m_widgets, [c](const auto &entry) { return entry.second.owner == c; });
        for (uint32_t block : m_blocks_of[c])
            m_blocks.erase(block);
        m_blocks_of.erase(c);
        // erase returns the next iterator, which is why the loop header has no increment.
        it = m_clients.erase(it);
        gone = true;
    }
    // A window the client was on top of shows the one below it.
    for (window &w : m_windows)
        gone |= std::erase_if(w.clients, [&](uint32_t c) { return !live.find_client(c); }) != 0;
    return gone;
}

bool shown_scene::same_part(const scene_model &live, uint32_t c) const
{
    // A client gone from the live scene counts as the same only once its copy is gone too.
    const client *now = live.find_client(c);
    if (!now)
        return !m_clients.count(c);
    // A client that never repainted has nothing on the screen.
    static const client nothing_shown;
    auto kept = m_clients.find(c);
    if (!same_drawing(kept == m_clients.end() ? nothing_shown : kept->second, *now))
        return false;
    // The loop finds live tabs that are new or changed, but not ones removed since. The counts
    // catch those: with 3 tabs kept and 2 live, both live ones may match, yet 2 differs from 3.
    size_t tabs = 0;
    for (const auto &[uid, t] : live.tabs()) {
        if (t.owner != c)
            continue;
        ++tabs;
        const tab *was = find_tab(uid);
        if (!was || was->owner != c || !same_drawing(*was, t))
            return false;
        // The two widget lists are equal by now, so walking the live one covers the kept one as
        // well.
        for (uint32_t w : t.widgets) {
            const widget *a = find_widget(w), *b = live.find_widget(w);
            if (!a || !b || !same_drawing(*a, *b))
                return false;
        }
    }
    size_t kept_tabs = 0;
    for (const auto &[uid, t] : m_tabs)
        kept_tabs += t.owner == c;
    if (tabs != kept_tabs)
        return false;
    // Pixels the client drew into its blocks since.
    auto blocks = m_blocks_of.find(c);
    if (blocks == m_blocks_of.end())
        return true;
    for (uint32_t block : blocks->second) {
        const kept_block *was = find_sharemem(block);
        const sharemem_block *now_block = live.find_sharemem(block);
        if (!was || !now_block)
            return !was && !now_block;
        // Reads the whole file again, because a client can draw into it without sending a request.
        // A difference in whole means the file became unreadable or readable since the copy.
        const uint8_t *bytes = now_block->read();
        if ((bytes != nullptr) != was->whole ||
            (bytes && std::memcmp(bytes, was->bytes.data(), was->bytes.size()) != 0))
            return false;
    }
    return true;
}

std::vector<uint32_t> shown_scene::differing_clients(const scene_model &live) const
{
    std::vector<uint32_t> out;
    // A client whose own part is unchanged is still listed when it has rearranged set and the
    // windows differ from the kept ones. The live windows go through painted_only first, so a
    // client that has not drawn yet makes no difference.
    for (const auto &[uid, c] : live.clients())
        if (!same_part(live, uid) ||
            (c.rearranged && !same_windows(m_windows, painted_only(live.windows()))))
            out.push_back(uid);
    return out;
}

bool shown_scene::animating() const
{
    // The active flag in a copy stays set until the next take, so the elapsed time decides as
    // well: with a span of 300, a move started at 1000 counts up to 1299.
    int64_t now = m_live->now();
    int span = m_live->move_ms();
    for (const auto &[uid, c] : m_clients)
        if (c.transition.active && now - c.transition.start < span)
            return true;
    for (const auto &[uid, t] : m_tabs)
        if (t.move.active && now - t.move.start < span)
            return true;
    return false;
}

std::vector<placement> shown_scene::placements(size_t index) const
{
    if (index >= m_windows.size() || m_windows[index].clients.empty())
        return {};
    // The last client in the list is on top, and only its tabs are placed.
    auto c = m_clients.find(m_windows[index].clients.back());
    if (c == m_clients.end())
        return {};
    // Tabs are looked up among the copies, while the live clock carries their animation forward
    // between takes.
    return place_tabs(
        m_windows[index], c->second, [this](uint32_t uid) { return find_tab(uid); },
        m_live->move_ms(), m_live->now());
}

// The pointer leads into the kept records, so a take of the owning client, or forget_gone dropping
// it, invalidates it.
const tab *shown_scene::find_tab(uint32_t uid) const
{
    auto it = m_tabs.find(uid);
    return it == m_tabs.end() ? nullptr : &it->second;
}

const widget *shown_scene::find_widget(uint32_t uid) const
{
    auto it = m_widgets.find(uid);
    return it == m_widgets.end() ? nullptr : &it->second;
}

const kept_block *shown_scene::find_sharemem(uint32_t uid) const
{
    auto it = m_blocks.find(uid);
    return it == m_blocks.end() ? nullptr : &it->second;
}

} // namespace sim

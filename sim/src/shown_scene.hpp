// The scene as the clients last asked to show it. A device's server draws a
// client's changes only when that client asks for a repaint; a strict
// screen keeps, for each client, copies of its tabs, its widgets and the
// pixels of the blocks they show as they were at its last repaint, and the
// windows as they were at the last repaint of a client that rearranged
// them. The compositor draws it as it draws the live scene.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "scene.hpp"

namespace sim {

// A shared-memory block's pixels as read at its client's repaint.
struct kept_block {
    uint16_t width = 0, height = 0;
    bool has_alpha = false;
    bool whole = false; // false when the file did not hold them all
    std::vector<uint8_t> bytes;
    const uint8_t *read() const { return whole ? bytes.data() : nullptr; }
};

class shown_scene {
public:
    // The empty screen a device shows before any client has drawn.
    explicit shown_scene(const scene_model &live);

    // A client's repaint: its part of the live scene replaces what was kept
    // of it, and the windows too when it rearranged them.
    void take(const scene_model &live, uint32_t client, bool rearranged);
    // Clients that have left take their part away at once: they will never
    // repaint again. True when something went.
    bool forget_gone(const scene_model &live);
    // The clients whose part differs from the live scene in anything drawn
    // (their tabs, widgets, blocks' pixels, the windows they arranged); an
    // empty list means the screen shows every change. A client listed may
    // still have changed nothing visible.
    std::vector<uint32_t> differing_clients(const scene_model &live) const;
    // True when what is kept of the client is what the live scene holds.
    bool shows_all_of(const scene_model &live, uint32_t client) const
    {
        return same_part(live, client);
    }
    // True while a move or a swap kept here is under way, so that the
    // picture changes with time alone.
    bool animating() const;

    // What the compositor reads, as from the live scene.
    uint16_t width() const { return m_width; }
    uint16_t height() const { return m_height; }
    const std::vector<window> &windows() const { return m_windows; }
    std::vector<placement> placements(size_t window) const;
    const tab *find_tab(uint32_t uid) const;
    const widget *find_widget(uint32_t uid) const;
    const kept_block *find_sharemem(uint32_t uid) const;

private:
    bool same_part(const scene_model &live, uint32_t client) const;
    std::vector<window> painted_only(std::vector<window> windows) const;

    const scene_model *m_live;
    uint16_t m_width, m_height;
    std::vector<window> m_windows;
    std::map<uint32_t, client> m_clients;
    std::map<uint32_t, tab> m_tabs;
    std::map<uint32_t, widget> m_widgets;
    std::map<uint32_t, kept_block> m_blocks;            // by block uid
    std::map<uint32_t, std::set<uint32_t>> m_blocks_of; // each client's kept blocks
};

} // namespace sim

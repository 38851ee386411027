// Where a window's tabs stand at a moment: the live scene and the picture a
// strict screen keeps of what clients last asked to show are placed by the
// same rules, so that both draw a move or a swap alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "scene.hpp"

namespace sim {

// Where a tab under way stands now on one axis, from where its move began
// to where it ends.
inline int16_t moved_so_far(const tab &t, int16_t from, int16_t to, int move_ms, int64_t now)
{
    if (!t.move.active || move_ms <= 0)
        return to;
    int64_t elapsed = std::clamp<int64_t>(now - t.move.start, 0, move_ms);
    return static_cast<int16_t>(from + (int64_t(to) - from) * elapsed / move_ms);
}

// The tabs the client on top of a window shows, back to front, with their
// shift: its visible tab, or both tabs of a swap under way. A swap whose
// time is up counts as done even before the scene has ended it, so that a
// picture taken in between shows what the end shows.
template <class find_tab_function>
std::vector<placement> place_tabs(const window &win, const client &c, find_tab_function find_tab,
                                  int move_ms, int64_t now)
{
    std::vector<placement> out;
    auto place = [&](uint32_t uid, int dx, int dy) {
        if (const tab *t = find_tab(uid))
            out.push_back({uid, moved_so_far(*t, t->move.from_x, t->offset_x, move_ms, now) + dx,
                           moved_so_far(*t, t->move.from_y, t->offset_y, move_ms, now) + dy});
    };
    const swap_transition &tr = c.transition;
    int64_t span = std::max(1, move_ms);
    if (!tr.active || now - tr.start >= span) {
        place(c.visible_tab, 0, 0);
        return out;
    }
    int64_t elapsed = std::max<int64_t>(0, now - tr.start);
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

} // namespace sim

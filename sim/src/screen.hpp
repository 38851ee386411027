// What the screen shows. Normally every change is drawn as soon as anyone
// looks; with strict repaint only what each client asked to be repainted,
// as a device's server does, so that an application that forgets to ask
// for a repaint looks wrong on the desktop too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compositor.hpp"
#include "framebuffer.hpp"
#include "scene.hpp"
#include "shown_scene.hpp"

namespace sim {

class screen_view {
public:
    // With strict repaint the view follows the scene's repaints from here
    // on, so it is made before any client connects.
    screen_view(scene_model &scene, compositor &painter, bool strict_repaint);
    const framebuffer &frame();
    // What the screen would show had every client asked for a repaint just
    // now: the same as frame() unless a change waits for a repaint.
    framebuffer scene_as_drawn() { return m_compositor.compose(m_scene); }
    bool strict_repaint() const { return m_strict; }

    // Changes that wait for their client's repaint: how many pixels, the
    // first, and the clients whose repaint would show them.
    struct waiting_change {
        size_t pixels = 0;
        int first_x = -1, first_y = -1;
        std::vector<uint32_t> clients;
    };
    // Nothing when the screen shows every change the clients made.
    std::optional<waiting_change> waiting();
    // Whether a change may wait, without composing: false means none does;
    // true may still be a change that shows nothing, which waiting() tells.
    bool may_wait();
    // Grows with each repaint a client asked for.
    uint32_t repaints() const { return m_scene.repaints(); }

private:
    void repainted(uint32_t client, bool rearranged);

    scene_model &m_scene;
    compositor &m_compositor;
    bool m_strict;
    shown_scene m_shown;
    bool m_stale = true; // m_frame no longer shows m_shown
    framebuffer m_frame;
};

} // namespace sim

// What the screen shows. Normally every change is drawn as soon as anyone
// looks; with strict repaint only what a client asked to be repainted, as a
// device's server does, so that an application that forgets to ask for a
// repaint looks wrong on the desktop too.
#pragma once

#include <cstdint>

#include "compositor.hpp"
#include "framebuffer.hpp"
#include "scene.hpp"

namespace sim {

class screen_view {
public:
    screen_view(const scene_model &scene, compositor &painter, bool strict_repaint);
    const framebuffer &frame();
    // What the screen would show had the clients asked for a repaint just
    // now: the same as frame() unless a change waits for a repaint.
    framebuffer scene_as_drawn() { return m_compositor.compose(m_scene); }
    bool strict_repaint() const { return m_strict; }

private:
    const scene_model &m_scene;
    compositor &m_compositor;
    bool m_strict;
    uint32_t m_repaints;
    framebuffer m_frame;
};

} // namespace sim

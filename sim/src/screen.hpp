// What the screen shows. Normally every change is drawn as soon as anyone
// looks; with strict repaint only what a client asked to be repainted, as a
// device's server does, so that an application that forgets to ask for a
// repaint looks wrong on the desktop too.
#pragma once

#include <cstdint>

#include "compositor.hpp"
#include "framebuffer.hpp"
#include "scene.hpp"

namespace sim
{

class Screen
{
  public:
    Screen(const Scene &scene, Compositor &compositor, bool strict_repaint);
    const Framebuffer &frame();
    bool strict_repaint() const { return m_strict; }

  private:
    const Scene &m_scene;
    Compositor &m_compositor;
    bool m_strict;
    uint32_t m_repaints;
    Framebuffer m_frame;
};

} // namespace sim

// Composes the scene into a framebuffer of the screen's size: windows in
// index order, in each the visible tab of the client it shows (two tabs
// while a swap is under way), its background, then its widgets in creation
// order.
#pragma once

#include "framebuffer.hpp"
#include "scene.hpp"
#include "text.hpp"

namespace sim
{

class Compositor
{
  public:
    explicit Compositor(TextRenderer *text) : m_text(text) {}
    Framebuffer compose(const Scene &scene);

  private:
    void draw_tab(Framebuffer &fb, const Scene &scene, const Window &win, const Placement &p);
    void draw_widget(Framebuffer &fb, const Scene &scene, const Rect &clip, int ox, int oy,
                     const Widget &w);
    TextRenderer *m_text;
};

} // namespace sim

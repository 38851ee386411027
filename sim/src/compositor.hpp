// Composes the scene into a framebuffer of the screen's size: windows in
// index order, in each the visible tab of the client it shows (two tabs
// while a swap is under way), its background, then its widgets in creation
// order.
#pragma once

#include "framebuffer.hpp"
#include "scene.hpp"
#include "shown_scene.hpp"
#include "text.hpp"

namespace sim {

class compositor {
public:
    // depth_16: the screen as the device keeps it (RGB565), else 8 bits a
    // channel.
    explicit compositor(text_renderer *text, bool depth_16 = false)
        : m_text(text), m_depth_16(depth_16)
    {
    }
    bool depth_16() const { return m_depth_16; }
    // The live scene, or the scene as the clients last asked to show it.
    framebuffer compose(const scene_model &scene);
    framebuffer compose(const shown_scene &scene);

private:
    template <class scene_type> framebuffer compose_scene(const scene_type &scene);
    template <class scene_type>
    void draw_tab(framebuffer &fb, const scene_type &scene, const window &win, const placement &p);
    template <class scene_type>
    void draw_widget(framebuffer &fb, const scene_type &scene, const rect &clip, int ox, int oy,
                     const widget &w);
    text_renderer *m_text;
    bool m_depth_16;
};

} // namespace sim

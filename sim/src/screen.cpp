#include "screen.hpp"

namespace sim {

// Strict or not, the first frame is the empty screen a device shows before
// any client has drawn.
screen_view::screen_view(const scene_model &scene, compositor &painter, bool strict_repaint)
    : m_scene(scene), m_compositor(painter), m_strict(strict_repaint), m_repaints(scene.repaints()),
      m_frame(painter.compose(scene))
{
}

const framebuffer &screen_view::frame()
{
    if (!m_strict || m_scene.repaints() != m_repaints) {
        m_repaints = m_scene.repaints();
        m_frame = m_compositor.compose(m_scene);
    }
    return m_frame;
}

} // namespace sim

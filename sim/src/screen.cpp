#include "screen.hpp"

namespace sim
{

// Strict or not, the first frame is the empty screen a device shows before
// any client has drawn.
Screen::Screen(const Scene &scene, Compositor &compositor, bool strict_repaint)
    : m_scene(scene), m_compositor(compositor), m_strict(strict_repaint),
      m_repaints(scene.repaints()), m_frame(compositor.compose(scene))
{
}

const Framebuffer &Screen::frame()
{
    if (!m_strict || m_scene.repaints() != m_repaints) {
        m_repaints = m_scene.repaints();
        m_frame = m_compositor.compose(m_scene);
    }
    return m_frame;
}

} // namespace sim

#include "display.hpp"

#include <poll.h>

namespace sim {
namespace {
constexpr int k_frame_ms = 16; // about 60 frames a second
}

window_display::window_display(transport &server, scene_model &scene, screen_view &screen,
                               pointer_state &pointer, std::unique_ptr<desktop_window> window)
    : m_server(server), m_scene(scene), m_screen(screen), m_pointer(pointer),
      m_window(std::move(window)), m_shown(0, 0), m_last_frame(scene.now() - k_frame_ms)
{
    if (m_window->event_fd() >= 0)
        wirelet_add_listener(m_server.queue(), m_window->event_fd(), POLLIN, ready, this);
    m_server.on_idle([this] { tick(); });
    m_server.add_timeout_source([this] { return next_timeout(); });
}

window_display::~window_display()
{
    if (m_window->event_fd() >= 0 && m_server.queue())
        wirelet_remove_listener(m_server.queue(), m_window->event_fd());
}

void window_display::ready(int, int, void *self) { static_cast<window_display *>(self)->pump(); }

void window_display::pump()
{
    if (m_closed)
        return;
    bool open = m_window->pump([this](int x, int y, int32_t buttons) {
        m_pointer.record(x, y, buttons,
                         [this](int px, int py, uint8_t b) { m_scene.press(px, py, b); });
        m_server.flush();
    });
    if (!open) {
        // Closing the window ends the server as the quit command does.
        m_closed = true;
        m_server.stop();
    }
}

void window_display::tick()
{
    // The desktop's library may have read events off the connection while
    // drawing; they would wait for the next unrelated wake-up otherwise.
    pump();
    if (m_closed)
        return;
    bool changed = m_server.activity() != m_seen_activity;
    if (!changed && !m_settling)
        return;
    int64_t now = m_scene.now();
    if (now - m_last_frame < k_frame_ms)
        return;
    m_last_frame = now;
    m_seen_activity = m_server.activity();
    const framebuffer &frame = m_screen.frame();
    if (frame.width == m_shown.width && frame.height == m_shown.height &&
        frame.rgb == m_shown.rgb) {
        m_settling = false;
        return;
    }
    m_shown = frame;
    m_window->present(m_shown);
    m_settling = true;
}

int window_display::next_timeout() const
{
    if (m_closed)
        return -1;
    // Without a descriptor to wake on, the window is looked after each frame.
    if (m_window->event_fd() < 0 || m_server.activity() != m_seen_activity || m_settling) {
        int64_t left = m_last_frame + k_frame_ms - m_scene.now();
        return left < 0 ? 0 : int(left);
    }
    return -1;
}

} // namespace sim

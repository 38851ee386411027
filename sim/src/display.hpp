// Keeps the desktop window showing the screen: redrawn only when the screen
// changed, at most 60 times a second, and the mouse fed to the pointer.
#pragma once

#include <cstdint>
#include <memory>

#include "input.hpp"
#include "scene.hpp"
#include "screen.hpp"
#include "server.hpp"
#include "window.hpp"

namespace sim {

class window_display {
public:
    window_display(transport &server, scene_model &scene, screen_view &screen,
                   pointer_state &pointer, std::unique_ptr<desktop_window> window);
    ~window_display();
    window_display(const window_display &) = delete;
    window_display &operator=(const window_display &) = delete;

private:
    static void ready(int fd, int revents, void *self);
    void pump();
    void tick();
    int next_timeout() const;

    transport &m_server;
    scene_model &m_scene;
    screen_view &m_screen;
    pointer_state &m_pointer;
    std::unique_ptr<desktop_window> m_window;
    framebuffer m_shown;
    uint64_t m_seen_activity = ~uint64_t(0);
    // After a change the screen is looked at once more a frame later, so
    // that an animation the server runs on its own is followed to its end.
    bool m_settling = false;
    int64_t m_last_frame = 0;
    bool m_closed = false;
};

} // namespace sim

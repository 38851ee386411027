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

namespace sim
{

class WindowDisplay
{
  public:
    WindowDisplay(Server &server, Scene &scene, Screen &screen, PointerState &pointer,
                  std::unique_ptr<DesktopWindow> window);
    ~WindowDisplay();
    WindowDisplay(const WindowDisplay &) = delete;
    WindowDisplay &operator=(const WindowDisplay &) = delete;

  private:
    static void ready(int fd, int revents, void *self);
    void pump();
    void tick();
    int next_timeout() const;

    Server &m_server;
    Scene &m_scene;
    Screen &m_screen;
    PointerState &m_pointer;
    std::unique_ptr<DesktopWindow> m_window;
    Framebuffer m_shown;
    uint64_t m_seen_activity = ~uint64_t(0);
    // After a change the screen is looked at once more a frame later, so
    // that an animation the server runs on its own is followed to its end.
    bool m_settling = false;
    int64_t m_last_frame = 0;
    bool m_closed = false;
};

} // namespace sim

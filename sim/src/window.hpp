// The desktop window: the framebuffer scaled by a whole zoom factor, and the
// mouse as pointer records. Built only when SDL2 is there; without it
// open() says what to install.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framebuffer.hpp"

namespace sim {

class desktop_window {
public:
    // Screen coordinates and the button state, as a FIFO record has them.
    using pointer_function = std::function<void(int x, int y, int32_t buttons)>;

    virtual ~desktop_window() = default;
    // Null with the reason in problem when no window can be shown.
    static std::unique_ptr<desktop_window> open(int width, int height, int zoom,
                                                std::string &problem);
    // The descriptor that becomes readable when the desktop has events for
    // the window, or -1 when the platform gives none (then pump() is called
    // at the frame rate).
    virtual int event_fd() const = 0;
    // Handles every waiting event; false once the window has been closed.
    virtual bool pump(const pointer_function &pointer) = 0;
    virtual void present(const framebuffer &fb) = 0;
};

} // namespace sim

// Pointer input the way the device's server gets it: a FIFO that the
// server creates and owns, read through the qvfb.so plug-in.
#pragma once

#include <functional>
#include <string>

#include "common/io.hpp"
#include "qvfb.h"

namespace sim {

// Pointer records (position and button state) from any source: the FIFO,
// the desktop window's mouse, a scripted drag. A press is the first button
// going down; motion and release only update the state, as on the device.
class pointer_state {
public:
    using press_function = std::function<void(int x, int y, uint8_t buttons)>;
    void record(int x, int y, int32_t buttons, const press_function &press)
    {
        bool was_down = (m_buttons & 1) != 0, is_down = (buttons & 1) != 0;
        m_buttons = buttons;
        if (is_down && !was_down)
            press(x, y, static_cast<uint8_t>(buttons));
    }

private:
    int32_t m_buttons = 0;
};

class pointer_input {
public:
    using press_function = std::function<void(int x, int y, uint8_t buttons)>;

    pointer_input() = default;
    ~pointer_input();
    pointer_input(const pointer_input &) = delete;
    pointer_input &operator=(const pointer_input &) = delete;

    // Loads the plug-in and creates (or reuses) the FIFO. An empty string
    // on success, else what went wrong.
    std::string open(const std::string &plugin_path, const std::string &fifo_path);
    int fd() const { return m_fifo.get(); }
    // Reads every complete record that is waiting into the state.
    void read_ready(pointer_state &state, const press_function &press);

private:
    // What the plug-in reads from: a record whose first member points at
    // the descriptor.
    struct device {
        int *fd;
    };
    void *m_library = nullptr;
    qvfb_module *m_module = nullptr;
    common::unique_fd m_fifo;
    int m_fd_copy = -1;
    device m_device{&m_fd_copy};
};

} // namespace sim

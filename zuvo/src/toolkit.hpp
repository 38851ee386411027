// Internals shared by the toolkit pieces: ownership guards and the modal
// steps that every piece repeats (showing its tab, waiting for a press).
#ifndef ZUVO_TOOLKIT_HPP
#define ZUVO_TOOLKIT_HPP

#include <stdint.h>
#include <stdlib.h>

#include "zuvo.h"

namespace zuvo::toolkit {

// Ports on which the modal pieces receive presses and show notifications.
inline constexpr int32_t k_notify_port = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t k_press_port = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t k_answer_port = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t k_digit_notify_port = static_cast<int32_t>(0x80000004u);

inline constexpr uint32_t k_success = 0xC0000000u;
inline constexpr uint32_t k_destroy_delayed = 0xC0000010u;

// Keeps the tab alive while shown; the server destroys it once another tab
// replaces it, so a piece can still wait for presses on it.
inline constexpr int32_t k_destroy_when_hidden = 8;

template <typename T>
class malloc_ptr {
public:
    explicit malloc_ptr(T *pointer = nullptr) : m_pointer(pointer) {}
    ~malloc_ptr() { free(m_pointer); }
    malloc_ptr(const malloc_ptr &) = delete;
    malloc_ptr &operator=(const malloc_ptr &) = delete;
    T *get() const { return m_pointer; }
    T *release()
    {
        T *pointer = m_pointer;
        m_pointer = nullptr;
        return pointer;
    }
    void reset(T *pointer)
    {
        free(m_pointer);
        m_pointer = pointer;
    }
    explicit operator bool() const { return m_pointer != nullptr; }
    T &operator[](size_t index) const { return m_pointer[index]; }

private:
    T *m_pointer;
};

template <typename T>
T *allocate_array(size_t count)
{
    return static_cast<T *>(calloc(count == 0 ? 1 : count, sizeof(T)));
}

// Screen width and height as the last NEW_RESOLUTION event gave them.
inline uint16_t screen_width(const zuvo_system *system) { return system->resolution[2]; }
inline uint16_t screen_height(const zuvo_system *system) { return system->resolution[3]; }

enum class press_result { pressed, cancelled };

// Waits on port for a widget event and stores its widget uid. Messages of
// another shape on the port are skipped. An exit request from the server,
// or a connection that can no longer be waited on, counts as a cancel.
press_result wait_for_press(zuvo_system *system, int32_t port, uint32_t *uid);

// Shows tab with mode and, when the server accepted, waits for the
// notification on notify_port (none when it is 0); a refusal is printed.
void show_tab(zuvo_system *system, uint32_t tab, uint8_t mode, int32_t notify_port);

} // namespace zuvo::toolkit

#endif

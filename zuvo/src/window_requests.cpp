// Requests about windows, the foreground client, tabs, repainting and timers.
#include "internal.hpp"

using namespace zuvo::detail;

namespace zuvo::detail {

// The window count as a long, then each window's geometry and state.
struct window_set {
    // Held in 8 bits, so a set describes at most 255 windows, even though the count is written as
    // a long.
    uint8_t count;
    // Borrowed from the caller, never copied or freed here. It must point to at least count
    // entries while the request is being written, and may be null only when count is 0.
    const zuvo_window *windows;
};

// Describes the layout to the request template at the type level. The pointer parameter only
// selects this overload and is never read. Just the leading long is listed; the repeats mark
// stands for the per-window values after it, whose number is not known until run time.
constexpr void add_wires(wire_list &l, const window_set *)
{
    l.add(protocol::wire::long_);
    l.repeats = true;
}

// Must stay in step with add_wires: the long goes first, then four shorts and a byte for each
// window. Two windows therefore give one long, eight shorts and two bytes. With a count of 0 only
// the long is written and the windows pointer is not touched.
void write_value(wirelet_connection *connection, const window_set &set)
{
    write_value(connection, wire_long{set.count});
    // The fields are written one at a time in wire order, so the layout of zuvo_window in memory,
    // padding included, does not reach the message.
    for (unsigned i = 0; i < set.count; ++i) {
        const zuvo_window &w = set.windows[i];
        write_value(connection, wire_short{w.x});
        write_value(connection, wire_short{w.y});
        write_value(connection, wire_short{w.width});
        write_value(connection, wire_short{w.height});
        write_value(connection, wire_byte{w.shown});
    }
}

} // namespace zuvo::detail

namespace {

// A tab background of four bytes; NULL sends 0, 0, 0, 0.
wire_colour<4> tab_colour(const uint8_t *color) { return {color, {0, 0, 0, 0}}; }

} // namespace

extern "C" {

// A null array sends a count of 0 whatever count says. Otherwise the count is taken modulo 256: 3
// stays 3, 256 becomes 0 and 258 becomes 2, in which case just the first two entries are read.
ZUVO_API uint32_t zuvo_define_windows(zuvo_system *system, uint32_t answer_port, uint32_t count,
                                      const zuvo_window *windows)
{
    // Only the low 8 bits of the count travel, so only that many windows.
    uint8_t sent = windows != nullptr ? static_cast<uint8_t>(count) : 0;
    return request<ZUVO_REQUEST_DEFINE_WINDOWS>(system, answer_port, window_set{sent, windows});
}

// The client uid travels as a plain long, unlike tabs and timers, which go through their own uid
// wrappers.
ZUVO_API uint32_t zuvo_set_client_window(zuvo_system *system, uint32_t answer_port,
                                         uint32_t client_uid, uint8_t window)
{
    return request<ZUVO_REQUEST_SET_CLIENT_WINDOW>(system, answer_port, wire_long{client_uid},
                                                   wire_byte{window});
}

ZUVO_API uint32_t zuvo_set_window_visibility(zuvo_system *system, uint32_t answer_port,
                                             uint8_t window, uint8_t visible)
{
    return request<ZUVO_REQUEST_SET_WINDOW_VISIBILITY>(system, answer_port, wire_byte{window},
                                                       wire_byte{visible});
}

ZUVO_API uint32_t zuvo_set_fg_app(zuvo_system *system, uint32_t answer_port, uint32_t client_uid)
{
    return request<ZUVO_REQUEST_SET_FG_APP>(system, answer_port, wire_long{client_uid});
}

// The message has no values of its own; the tab is identified by what comes back from the request,
// not by anything the caller chooses.
ZUVO_API uint32_t zuvo_new_tab(zuvo_system *system, uint32_t answer_port)
{
    return request<ZUVO_REQUEST_NEW_TAB>(system, answer_port);
}

// The cast keeps the bit pattern of the signed flags, so -1 is sent as 0xFFFFFFFF.
ZUVO_API uint32_t zuvo_destroy_tab(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                   int32_t destroy_flags)
{
    return request<ZUVO_REQUEST_DESTROY_TAB>(system, answer_port, tab_uid{tab},
                                             wire_long{static_cast<uint32_t>(destroy_flags)});
}

ZUVO_API uint32_t zuvo_set_visible_tab(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                       uint8_t mode, uint32_t notify_port)
{
    return request<ZUVO_REQUEST_SET_VISIBLE_TAB>(system, answer_port, tab_uid{tab}, wire_byte{mode},
                                                 wire_long{notify_port});
}

// The colour is four bytes, the fourth included, and tab_colour supplies the fallback for a null
// pointer.
ZUVO_API uint32_t zuvo_set_tab_bg(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                  const uint8_t *color)
{
    return request<ZUVO_REQUEST_SET_TAB_BG>(system, answer_port, tab_uid{tab}, tab_colour(color));
}

// Offsets may be negative. The casts to unsigned keep the two's complement bits, so an x of -10 is
// sent as 65526 and reads as -10 again when taken as a signed short. The move value is carried the
// same way in a long.
ZUVO_API uint32_t zuvo_set_tab_offset(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                      int16_t x, int16_t y, uint32_t notify_port,
                                      int32_t move_value)
{
    return request<ZUVO_REQUEST_SET_TAB_OFFSET>(
        system, answer_port, tab_uid{tab}, wire_short{static_cast<uint16_t>(x)},
        wire_short{static_cast<uint16_t>(y)}, wire_long{notify_port},
        wire_long{static_cast<uint32_t>(move_value)});
}

// The four sizes go out in parameter order with the flag byte last; no range or relation between
// them is checked here.
ZUVO_API uint32_t zuvo_set_tab_size(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                    uint16_t size_1, uint16_t size_2, uint16_t size_3,
                                    uint16_t size_4, uint8_t size_flag)
{
    return request<ZUVO_REQUEST_SET_TAB_SIZE>(system, answer_port, tab_uid{tab}, wire_short{size_1},
                                              wire_short{size_2}, wire_short{size_3},
                                              wire_short{size_4}, wire_byte{size_flag});
}

ZUVO_API uint32_t zuvo_set_tab_margins(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                       uint16_t margin_1, uint16_t margin_2, uint16_t margin_3,
                                       uint16_t margin_4)
{
    return request<ZUVO_REQUEST_SET_TAB_MARGINS>(system, answer_port, tab_uid{tab},
                                                 wire_short{margin_1}, wire_short{margin_2},
                                                 wire_short{margin_3}, wire_short{margin_4});
}

ZUVO_API uint32_t zuvo_get_visible_tab(zuvo_system *system, uint32_t answer_port)
{
    return request<ZUVO_REQUEST_GET_VISIBLE_TAB>(system, answer_port);
}

ZUVO_API uint32_t zuvo_repaint_screen(zuvo_system *system, uint32_t answer_port)
{
    return request<ZUVO_REQUEST_REPAINT_SCREEN>(system, answer_port);
}

// A call with 100, 200 and flag 0 sends 200, 100 and 1. Any nonzero flag is sent as 0, so values
// such as 1 and 5 are indistinguishable on the wire.
ZUVO_API uint32_t zuvo_create_timer(zuvo_system *system, uint32_t answer_port,
                                    int32_t timer_value_1, int32_t timer_value_2,
                                    uint8_t timer_flag)
{
    // The server takes the two values in the reverse order and the flag
    // inverted.
    return request<ZUVO_REQUEST_CREATE_TIMER>(
        system, answer_port, wire_long{static_cast<uint32_t>(timer_value_2)},
        wire_long{static_cast<uint32_t>(timer_value_1)},
        wire_byte{static_cast<uint8_t>(timer_flag == 0 ? 1 : 0)});
}

// The timer is wrapped as a timer uid, so a tab or widget uid does not belong here.
ZUVO_API uint32_t zuvo_delete_timer(zuvo_system *system, uint32_t answer_port, uint32_t timer)
{
    return request<ZUVO_REQUEST_DELETE_TIMER>(system, answer_port, timer_uid{timer});
}

ZUVO_API uint32_t zuvo_close_client(zuvo_system *system, uint32_t answer_port, uint32_t client_uid)
{
    return request<ZUVO_REQUEST_CLOSE_CLIENT>(system, answer_port, wire_long{client_uid});
}

} // extern "C"

// Requests that create widgets or change one of them.
#include "internal.hpp"

#include <libintl.h>
#include <locale.h>

using namespace zuvo::detail;

namespace {

// Each exported call turns its arguments into typed wire values and hands them to the request
// template, whose result goes straight back to the caller. The order of those values is the
// message layout, and it often differs from the parameter order, so the two must not be aligned by
// reordering. Nothing is remembered between calls, since the only data kept here is a constant
// table. Button creation is the one path with logic of its own: it picks stock or caller content
// before sending.
struct stock_button {
    const char *text;
    const char *picture;
};

// Kinds 1 to 8 of zuvo_new_button, one row a line: the template's
// extraction marks the texts row by row.
// clang-format off
constexpr stock_button k_stock_buttons[] = {
    {"OK", "ok.tga"},
    {"Cancel", "cancel.tga"},
    {"Exit", "exit.tga"},
    {"Back", "arrow_left.tga"},
    {"Forward", "arrow_right.tga"},
    {"Up", "arrow_up.tga"},
    {"Down", "arrow_down.tga"},
    {"Intro", "arrow_intro.tga"},
};
// clang-format on

// The application's own text domain translates the stock texts.
const char *translate(const char *text) { return dcgettext(nullptr, text, LC_MESSAGES); }

} // namespace

extern "C" {

// The picture name comes last on the wire, after flags and event port, although the caller passes
// it before them.
ZUVO_API uint32_t zuvo_new_picture(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                   uint16_t x, uint16_t y, const char *picture, uint32_t flags,
                                   uint32_t event_port)
{
    return request<ZUVO_REQUEST_NEW_PICTURE>(system, answer_port, tab_uid{tab}, wire_short{x},
                                             wire_short{y}, wire_long{flags}, wire_long{event_port},
                                             wire_string{picture});
}

ZUVO_API uint32_t zuvo_set_picture(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                   const char *picture)
{
    return request<ZUVO_REQUEST_SET_PICTURE>(system, answer_port, widget_uid{widget},
                                             wire_string{picture});
}

// The strings and colour follow the fixed-size numbers. The colour here has three bytes, without
// the fourth that buttons use for their background, and a null pointer sends black (0, 0, 0).
ZUVO_API uint32_t zuvo_new_label(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                 uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                 const char *text, const uint8_t *color, uint32_t flags,
                                 uint32_t event_port)
{
    return request<ZUVO_REQUEST_NEW_LABEL>(system, answer_port, tab_uid{tab}, wire_short{x},
                                           wire_short{y}, wire_short{width}, wire_short{height},
                                           wire_long{flags}, wire_long{event_port},
                                           wire_string{text}, wire_colour<3>{color, {0, 0, 0}});
}

ZUVO_API uint32_t zuvo_set_label_text(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                      const char *text, uint32_t flags)
{
    return request<ZUVO_REQUEST_SET_LABEL_TEXT>(system, answer_port, widget_uid{widget},
                                                wire_long{flags}, wire_string{text});
}

// The kind is never sent; it only decides which picture and text go out, so the server sees a
// stock button as an ordinary one. The foreground colour is three bytes and falls back to white,
// while the background is four and falls back to 15, 15, 15, 192.
ZUVO_API uint32_t zuvo_new_button(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                  uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                  uint32_t kind, const char *picture, const char *text,
                                  const uint8_t *fg_color, const uint8_t *bg_color, uint32_t flags,
                                  uint32_t event_port)
{
    // Any uid that is not of the tab class ends the call here, before the stock lookup and
    // translation, and no request is made.
    if (ZUVO_UID_CLASS(tab) != ZUVO_UID_TAB)
        return ERROR_INVALID_UID;
    // Stock kinds replace whatever picture and text the caller gave. Kind 4, for example, reads
    // row 3 and yields "arrow_left.tga" with the translation of "Back". Kind 0 and kinds above 8
    // keep the caller's own values, and the range check is what keeps the index inside the table.
    if (kind >= 1 && kind <= 8) {
        const stock_button &stock = k_stock_buttons[kind - 1];
        picture = stock.picture;
        text = translate(stock.text);
    }
    // This runs after the stock lookup so that the no-text flag also blanks a stock caption.
    // Missing text becomes an empty string, which keeps its place in the message.
    if (text == nullptr || (flags & ZUVO_BUTTON_NO_TEXT) != 0)
        text = "";
    if (picture == nullptr)
        picture = "";
    // ZUVO_BUTTON_ALWAYS is added to the caller's flags on each button, and the no-text flag is
    // still passed on with them.
    return request<ZUVO_REQUEST_NEW_BUTTON>(
        system, answer_port, tab_uid{tab}, wire_short{x}, wire_short{y}, wire_short{width},
        wire_short{height}, wire_long{flags | ZUVO_BUTTON_ALWAYS}, wire_long{event_port},
        wire_string{picture}, wire_string{text}, wire_colour<3>{fg_color, {255, 255, 255}},
        wire_colour<4>{bg_color, {15, 15, 15, 192}});
}

// A null colour sends 0, 0, 0, 255, so the fourth byte differs from the zero that a tab background
// falls back to.
ZUVO_API uint32_t zuvo_new_color_area(zuvo_system *system, uint32_t answer_port, uint32_t tab,
                                      uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                      const uint8_t *color, uint32_t flags, uint32_t event_port)
{
    return request<ZUVO_REQUEST_NEW_COLOR_AREA>(
        system, answer_port, tab_uid{tab}, wire_short{x}, wire_short{y}, wire_short{width},
        wire_short{height}, wire_long{flags}, wire_long{event_port},
        wire_colour<4>{color, {0, 0, 0, 255}});
}

// The byte is passed on as given and is not reduced to 0 or 1.
ZUVO_API uint32_t zuvo_set_visibility(zuvo_system *system, uint32_t answer_port, uint32_t widget,
                                      uint8_t visible)
{
    return request<ZUVO_REQUEST_SET_VISIBILITY>(system, answer_port, widget_uid{widget},
                                                wire_byte{visible});
}

ZUVO_API uint32_t zuvo_set_widget_position(zuvo_system *system, uint32_t answer_port,
                                           uint32_t widget, uint16_t x, uint16_t y)
{
    return request<ZUVO_REQUEST_SET_WIDGET_POSITION>(system, answer_port, widget_uid{widget},
                                                     wire_short{x}, wire_short{y});
}

} // extern "C"

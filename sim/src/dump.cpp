// The scene as text, one object per line, for the control channel's dump
// command and the tests that read it.
#include <cstdio>
#include <sstream>

#include "quoting.hpp"
#include "scene.hpp"

namespace sim {
namespace {

// Writes the whole scene model out as text in a fixed order: the screen line, the windows by
// index, the clients, each tab followed by its indented widgets, then shared memory, timers and
// buses. dump() is const and streams everything into one string, so taking a dump changes no
// member of the scene. The helpers here give numbers one spelling: hex() for flags, ports and most
// ids, rgba_text() for colours, while names, texts and paths go through quoted(). Words such as
// "closing" appear only while their state holds, so a reader of a line must look for the word and
// not count fields.
std::string hex(uint32_t v)
{
    // The longest result, "0xFFFFFFFF", takes ten characters and the terminator, so 16 bytes
    // suffice. Digits are upper case and not padded: 255 gives "0xFF" and 0 gives "0x0".
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

std::string rgba_text(rgba c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a);
}

} // namespace

std::string scene_model::dump() const
{
    std::ostringstream out;
    out << "screen " << m_options.width << "x" << m_options.height << " manager " << m_manager
        << " foreground " << m_foreground << " repaints " << m_repaints << "\n";
    for (size_t i = 0; i < m_windows.size(); ++i) {
        const window &w = m_windows[i];
        out << "window " << i << " " << w.x << "," << w.y << " " << w.width << "x" << w.height
            << (w.shown ? " shown" : " hidden") << " clients";
        for (uint32_t c : w.clients)
            out << " " << c;
        out << "\n";
    }
    for (const auto &[uid, c] : m_clients) {
        // The casts to int here and further down make the stream print a number even where the
        // field is an enumeration or a character-sized type.
        out << "client " << uid << " " << quoted(c.name) << " kind " << c.kind << " window "
            << int(c.window) << " visible-tab " << hex(c.visible_tab);
        if (c.transition.active)
            out << " swapping-from " << hex(c.transition.from_tab) << " mode "
                << int(c.transition.mode);
        if (c.asked_to_close)
            out << " closing";
        out << "\n";
    }
    for (const auto &[uid, t] : m_tabs) {
        // The offset comes from current_offset_x and current_offset_y and not from the tab's own
        // fields: during a move those fields hold the target, which "moving-to" prints below.
        out << "tab " << hex(uid) << " owner " << t.owner << " offset " << current_offset_x(t)
            << "," << current_offset_y(t) << " bg " << rgba_text(t.background) << " margins "
            << t.margins[0] << "," << t.margins[1] << "," << t.margins[2] << "," << t.margins[3]
            << " size " << t.size[0] << "," << t.size[1] << "," << t.size[2] << "," << t.size[3]
            << "," << int(t.size_flag);
        if (t.move.active)
            out << " moving-to " << t.offset_x << "," << t.offset_y;
        if (t.destroy_pending)
            out << " destroy-pending";
        out << "\n";
        for (uint32_t wuid : t.widgets) {
            // at() throws when the uid is unknown, so every uid a tab lists must have its entry in
            // m_widgets.
            const widget &w = m_widgets.at(wuid);
            out << "  widget " << hex(wuid) << " " << widget_kind_name(w.kind) << " " << w.x << ","
                << w.y << " " << w.width << "x" << w.height << " flags " << hex(w.flags) << " port "
                << hex(static_cast<uint32_t>(w.event_port)) << (w.visible ? " shown" : " hidden");
            // These tests overlap on purpose: a button passes three of them and prints picture,
            // text and color in that order, while a label prints only its text.
            if (w.kind == widget_kind::picture || w.kind == widget_kind::button)
                out << " picture " << quoted(w.picture);
            if (w.kind == widget_kind::label || w.kind == widget_kind::button)
                out << " text " << quoted(w.text) << " fg " << rgba_text(w.fg);
            if (w.kind == widget_kind::button || w.kind == widget_kind::color_area)
                out << " color " << rgba_text(w.color);
            if (w.kind == widget_kind::drawable && w.sharemem)
                out << " sharemem " << hex(w.sharemem);
            out << "\n";
        }
    }
    for (const auto &[uid, b] : m_sharemems.all())
        out << "sharemem " << hex(uid) << " owner " << b.owner << " " << b.width << "x" << b.height
            << (b.has_alpha ? " alpha" : "") << " " << quoted(b.path) << "\n";
    for (const auto &[uid, t] : m_timers.all())
        out << "timer " << hex(uid) << " owner " << t.owner << " interval " << t.interval
            << " value " << t.value << (t.repeat ? " repeat" : " once") << "\n";
    for (const auto &[name, b] : m_buses.all()) {
        out << "bus " << quoted(name) << " owner " << b.owner << " port "
            << hex(static_cast<uint32_t>(b.notice_port)) << " subscribers";
        for (uint32_t s : b.subscribers)
            out << " " << s;
        out << "\n";
    }
    return out.str();
}

} // namespace sim

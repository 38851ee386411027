/**
 * @file zuvo.hpp
 * @brief zuvo for C++20: an application, its tabs, widgets and timers as
 * objects, a callback per widget, the screen repainted for you, layouts in
 * proportions of the screen, the modal pieces as calls that return
 * std::optional, and the registry as a typed map.
 *
 * Header-only, over the C interface of zuvo.h: it adds nothing to the
 * shipped libraries and needs no exceptions or RTTI (it works with and
 * without them). Link with libzuvo as a C program does.
 *
 * ~~~{.cpp}
 * #include <zuvo.hpp>
 *
 * int main(int argc, char **argv)
 * {
 *     zuvo::app app(argc, argv);
 *     if (!app)
 *         return 1;
 *     zuvo::tab screen = app.new_tab();
 *     auto [top, bottom] = app.screen().inset(8).rows<2>({3, 1}, 8);
 *     zuvo::label hello = screen.label(top, "Hello");
 *     zuvo::button exit = screen.stock_button(bottom, ZUVO_STOCK_EXIT);
 *     exit.on_press([&] { app.stop(); });
 *     screen.show();
 *     return app.run();
 * }
 * ~~~
 *
 * Repainting. Every change made through these objects marks the screen,
 * and the application sends one repaint before it next waits for input:
 * a burst of changes in a callback costs one repaint, and none is
 * forgotten. app::repaint() still repaints at once.
 *
 * Ownership. An object owns what it made on the server and gives it back
 * when it is destroyed: a tab is destroyed (with its widgets), a timer
 * deleted, a widget's callback released (widgets have no request of their
 * own to be removed: they go with their tab). Objects move, they are not
 * copied; a moved-from object owns nothing. Nothing is sent once the server
 * has asked the application to exit, after the connection was lost, or for
 * objects made before a reconnect (their uids are void).
 *
 * Threads: one, as for zuvo.h. Callbacks run inside app::run() or inside a
 * wait of the library (a modal piece, a request).
 */
#ifndef ZUVO_HPP
#define ZUVO_HPP

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zuvo.h"

namespace zuvo {

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

/** What a request answered: a uid or ZUVO_NO_ERROR on success, or an error
 * code, with its name. */
class result {
public:
    constexpr result() = default;
    constexpr explicit result(uint32_t value) : m_value(value) {}

    /** A uid, ZUVO_NO_ERROR, or a reply that is as good as success
     * (ERROR_ASYNC_RESPONSE for a request whose reply goes elsewhere,
     * ERROR_DESTROY_DELAYED for a tab shown while it waits to go). */
    constexpr bool ok() const
    {
        return m_value <= ZUVO_NO_ERROR || m_value == ERROR_ASYNC_RESPONSE ||
               m_value == ERROR_DESTROY_DELAYED;
    }
    constexpr explicit operator bool() const { return ok(); }
    /** The uid it carries; 0 when it carries none. */
    constexpr uint32_t uid() const { return m_value < ZUVO_NO_ERROR ? m_value : 0; }
    /** The error code; ZUVO_NO_ERROR when there is none. */
    constexpr uint32_t error() const { return ok() ? ZUVO_NO_ERROR : m_value; }
    /** The raw value, as the C call returned it. */
    constexpr uint32_t value() const { return m_value; }
    /** "No error" on success, the error's name as zuvo.h spells it, or
     * "unknown error" for a code without one. Static: never freed. */
    const char *name() const
    {
        if (ok())
            return "No error";
        const char *known = zuvo_error_name(m_value);
        return known != nullptr ? known : "unknown error";
    }

private:
    uint32_t m_value = ZUVO_NO_ERROR;
};

// ---------------------------------------------------------------------------
// Geometry: rectangles cut in proportions of the screen
// ---------------------------------------------------------------------------

/** A rectangle in pixels. A screen is described by cutting app::screen()
 * into rows, columns and grids, so that it follows the resolution. */
struct rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    constexpr bool operator==(const rect &) const = default;

    /** The rectangle with margins taken off each side; never negative in
     * size. */
    constexpr rect inset(int left, int top, int right, int bottom) const
    {
        int w = width - left - right, h = height - top - bottom;
        return {x + left, y + top, w > 0 ? w : 0, h > 0 ? h : 0};
    }
    constexpr rect inset(int horizontal, int vertical) const
    {
        return inset(horizontal, vertical, horizontal, vertical);
    }
    constexpr rect inset(int all) const { return inset(all, all, all, all); }

    /** N rows one above the other, their heights in the proportions of
     * weights (equal when none are given), gap pixels between them. The
     * rows tile the height exactly: the rounding goes into the rows, never
     * into a gap, and the last row ends where the rectangle ends. */
    template <size_t N> std::array<rect, N> rows(std::array<int, N> weights, int gap = 0) const
    {
        std::array<rect, N> out{};
        cut(weights, gap, height, [&](size_t i, int start, int length) {
            out[i] = {x, y + start, width, length};
        });
        return out;
    }
    template <size_t N> std::array<rect, N> rows(int gap = 0) const
    {
        return rows<N>(equal<N>(), gap);
    }
    /** N columns side by side, as rows() does it across. */
    template <size_t N> std::array<rect, N> columns(std::array<int, N> weights, int gap = 0) const
    {
        std::array<rect, N> out{};
        cut(weights, gap, width, [&](size_t i, int start, int length) {
            out[i] = {x + start, y, length, height};
        });
        return out;
    }
    template <size_t N> std::array<rect, N> columns(int gap = 0) const
    {
        return columns<N>(equal<N>(), gap);
    }
    /** The cell of a grid of columns x rows equal cells, gap pixels apart;
     * column and row count from 0. */
    constexpr rect cell(int column, int row, int columns, int rows, int gap = 0) const
    {
        return {x + part(column, columns, gap, width), y + part(row, rows, gap, height),
                part(column + 1, columns, gap, width) - part(column, columns, gap, width) - gap,
                part(row + 1, rows, gap, height) - part(row, rows, gap, height) - gap};
    }
    /** Every cell of a grid, row after row. */
    std::vector<rect> grid(int columns, int rows, int gap = 0) const
    {
        std::vector<rect> cells;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                cells.push_back(cell(c, r, columns, rows, gap));
        return cells;
    }

private:
    template <size_t N> static constexpr std::array<int, N> equal()
    {
        std::array<int, N> weights{};
        weights.fill(1);
        return weights;
    }
    // Where part index of count starts along a length of total: the parts
    // share what the gaps leave, rounded down at each boundary so that they
    // add up to it exactly.
    static constexpr int part(int index, int count, int gap, int total)
    {
        if (count <= 0)
            return 0;
        long long room = total - static_cast<long long>(gap) * (count - 1);
        if (room < 0)
            room = 0;
        if (index > count)
            index = count;
        return static_cast<int>(room * index / count) + gap * index;
    }
    template <size_t N, class Place>
    static void cut(const std::array<int, N> &weights, int gap, int total, Place place)
    {
        long long sum = 0;
        for (int w : weights)
            sum += w > 0 ? w : 0;
        long long room = total - static_cast<long long>(gap) * (N > 0 ? N - 1 : 0);
        if (room < 0)
            room = 0;
        long long before = 0;
        for (size_t i = 0; i < N; ++i) {
            long long start = sum > 0 ? room * before / sum : 0;
            before += weights[i] > 0 ? weights[i] : 0;
            long long end = sum > 0 ? room * before / sum : 0;
            place(i, static_cast<int>(start + gap * static_cast<long long>(i)),
                  static_cast<int>(end - start));
        }
    }
};

/** A colour: red, green, blue and alpha (255 opaque). */
struct color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    constexpr bool operator==(const color &) const = default;
};

/** The look of a label: its flags (ZUVO_LABEL_*) and its text colour. */
struct label_look {
    uint32_t flags = ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE;
    color text{0, 0, 0};
    /** Whether presses on it are reported (label::on_press). */
    bool pressable = false;
};

/** The look of a button: its flags (ZUVO_BUTTON_TEXT shows the text beside
 * the picture), its text colour and its background. */
struct button_look {
    uint32_t flags = ZUVO_BUTTON_TEXT;
    color text{255, 255, 255};
    color background{15, 15, 15, 192};
};

/** A press on a widget, where it was: the point inside the widget and on
 * the screen. */
struct press {
    int x = 0;
    int y = 0;
    int screen_x = 0;
    int screen_y = 0;
};

class app;
class tab;
class toggle;
class progress;
class paged_list;

namespace detail {

inline uint16_t u16(int value)
{
    return static_cast<uint16_t>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value);
}

// What the application's objects share: the record, the callbacks by uid,
// and whether the screen waits for a repaint. Objects keep it alive, so an
// object that outlives its app finds it closed and sends nothing.
struct core {
    zuvo_system *system = nullptr;
    uint32_t port = 0;
    unsigned generation = 1;
    bool dirty = false;
    bool stopping = false;
    bool lost = false;
    uint32_t shown_tab = 0;
    // A callback is held by a shared pointer so that one which destroys its
    // own widget, or adds others, still runs to its end.
    std::unordered_map<uint32_t, std::shared_ptr<std::function<void(const press &)>>> presses;
    struct expiry {
        std::function<void()> call;
        bool once = false;
    };
    std::unordered_map<uint32_t, std::shared_ptr<expiry>> expiries;
    std::function<void()> on_exit;

    // Whether requests for objects of this generation may be sent: not
    // after EXIT (the server is ending us), not without a connection.
    bool live(unsigned made_in) const
    {
        return system != nullptr && !lost && made_in == generation &&
               !system->queue->exit_requested;
    }
    uint32_t track(uint32_t value)
    {
        dirty = true;
        return value;
    }

    static void on_press(int, int, wirelet_connection *connection, void *user_data)
    {
        core *self = static_cast<core *>(user_data);
        zuvo_widget_event event;
        if (zuvo_read_widget_event(connection, &event) != 0)
            return;
        auto found = self->presses.find(event.widget);
        if (found == self->presses.end())
            return;
        std::shared_ptr<std::function<void(const press &)>> call = found->second;
        (*call)(press{event.x, event.y, event.screen_x, event.screen_y});
    }
    static void on_event(zuvo_system *system, uint32_t code, void *user_data)
    {
        core *self = static_cast<core *>(user_data);
        if (code != ZUVO_SR_TIMER)
            return;
        zuvo_timer_event expiry;
        if (zuvo_read_timer_event(system->connection, &expiry) != 0)
            return;
        auto found = self->expiries.find(expiry.timer);
        if (found == self->expiries.end())
            return;
        std::shared_ptr<struct expiry> due = found->second;
        // A one-shot timer is gone on the server now: nothing to delete.
        if (due->once)
            self->expiries.erase(found);
        due->call();
    }
    static void on_exit_event(zuvo_system *, void *user_data)
    {
        core *self = static_cast<core *>(user_data);
        if (self->on_exit)
            self->on_exit();
    }
    static void on_lost(wirelet_connection *, void *user_data)
    {
        core *self = static_cast<core *>(user_data);
        self->lost = true;
        self->stopping = true;
        wirelet_exit_loop(self->system->queue);
    }

    void attach()
    {
        system->event_callback = on_event;
        system->event_data = this;
        system->exit_callback = on_exit_event;
        system->exit_data = this;
        wirelet_add_callback(system->queue, static_cast<int>(port), on_press, this);
        wirelet_set_closed_connection_callback(system->queue, on_lost, this);
    }
};

// What every object made on the server holds: the shared core, the
// generation it was made in, and its creation's result.
class owned {
public:
    owned() = default;
    owned(const owned &) = delete;
    owned &operator=(const owned &) = delete;
    owned(owned &&other) noexcept
        : m_core(std::move(other.m_core)), m_generation(other.m_generation),
          m_made(std::exchange(other.m_made, result(0)))
    {
    }
    owned &operator=(owned &&other) noexcept
    {
        if (this != &other) {
            m_core = std::move(other.m_core);
            m_generation = other.m_generation;
            m_made = std::exchange(other.m_made, result(0));
        }
        return *this;
    }

    /** The result of the object's creation: its uid, or why there is none. */
    result made() const { return m_made; }
    explicit operator bool() const { return m_made.uid() != 0; }
    uint32_t uid() const { return m_made.uid(); }

protected:
    owned(std::shared_ptr<core> c, result creation)
        : m_core(std::move(c)), m_generation(m_core ? m_core->generation : 0), m_made(creation)
    {
    }
    // The record, when this object's requests may be sent; NULL otherwise.
    zuvo_system *live() const
    {
        return m_core && uid() != 0 && m_core->live(m_generation) ? m_core->system : nullptr;
    }
    // A change on screen: sent when live, and the screen marked.
    result change(uint32_t value) const { return result(m_core->track(value)); }

    std::shared_ptr<core> m_core;
    unsigned m_generation = 0;
    result m_made{0};
};

} // namespace detail

// ---------------------------------------------------------------------------
// Widgets
// ---------------------------------------------------------------------------

/** What every widget can do: be shown or hidden, moved, pressed. Its press
 * callback goes with it. */
class widget : public detail::owned {
public:
    widget() = default;
    widget(widget &&) noexcept = default;
    widget &operator=(widget &&other) noexcept
    {
        if (this != &other) {
            release();
            detail::owned::operator=(std::move(other));
        }
        return *this;
    }
    ~widget() { release(); }

    /** Shows or hides the widget; a hidden widget takes no presses. */
    result show(bool visible = true)
    {
        zuvo_system *s = live();
        return s ? change(zuvo_set_visibility(s, 0, uid(), visible ? 1 : 0))
                 : result(ERROR_CANT_SEND_DATA);
    }
    result hide() { return show(false); }
    /** Moves the widget's top left corner within its tab. */
    result move_to(int x, int y)
    {
        zuvo_system *s = live();
        return s ? change(zuvo_set_widget_position(s, 0, uid(), detail::u16(x), detail::u16(y)))
                 : result(ERROR_CANT_SEND_DATA);
    }
    /** Calls f on each press of the widget: f() or f(const zuvo::press &).
     * A widget made without an event port (a label) is never pressed. A
     * later call replaces the callback. */
    template <class F> void on_press(F f)
    {
        // A widget of before a reconnect must not take the press of the
        // new widget that has its uid now.
        if (!m_core || uid() == 0 || m_generation != m_core->generation)
            return;
        std::function<void(const press &)> call;
        if constexpr (std::is_invocable_v<F &, const press &>)
            call = std::move(f);
        else
            call = [g = std::move(f)](const press &) mutable { g(); };
        m_core->presses[uid()] =
            std::make_shared<std::function<void(const press &)>>(std::move(call));
    }

protected:
    using detail::owned::owned;
    void release()
    {
        if (m_core && uid() != 0 && m_generation == m_core->generation)
            m_core->presses.erase(uid());
    }
};

class label : public widget {
public:
    label() = default;
    /** Replaces the text (and the flags, when given; else those it was made
     * with). */
    result set_text(const std::string &text) { return set_text(text, m_flags); }
    result set_text(const std::string &text, uint32_t flags)
    {
        m_flags = flags;
        zuvo_system *s = live();
        return s ? change(zuvo_set_label_text(s, 0, uid(), text.c_str(), flags))
                 : result(ERROR_CANT_SEND_DATA);
    }

private:
    friend class tab;
    label(std::shared_ptr<detail::core> c, result made, uint32_t flags)
        : widget(std::move(c), made), m_flags(flags)
    {
    }
    uint32_t m_flags = 0;
};

class button : public widget {
public:
    button() = default;

private:
    friend class tab;
    using widget::widget;
};

class picture : public widget {
public:
    picture() = default;
    /** Shows another picture file. */
    result set(const std::string &file)
    {
        zuvo_system *s = live();
        return s ? change(zuvo_set_picture(s, 0, uid(), file.c_str()))
                 : result(ERROR_CANT_SEND_DATA);
    }

private:
    friend class tab;
    using widget::widget;
};

class color_area : public widget {
public:
    color_area() = default;

private:
    friend class tab;
    using widget::widget;
};

/** A widget whose pixels the application sends: 3 bytes red, green, blue a
 * pixel, or 4 with ZUVO_PIXELS_RGBA. */
class drawable : public widget {
public:
    drawable() = default;
    /** Sends count pixels from data, from pixel first on (row after row). */
    result update(int32_t first, uint32_t count, const void *data, uint32_t flags = 0)
    {
        zuvo_system *s = live();
        return s ? change(zuvo_update_drawable(s, 0, uid(), first, count, data, flags))
                 : result(ERROR_CANT_SEND_DATA);
    }

private:
    friend class tab;
    using widget::widget;
};

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

/** A server timer calling its callback on each expiry; deleted when the
 * object goes (a one-shot timer is gone after its expiry already). */
class timer : public detail::owned {
public:
    timer() = default;
    timer(timer &&) noexcept = default;
    timer &operator=(timer &&other) noexcept
    {
        if (this != &other) {
            stop();
            detail::owned::operator=(std::move(other));
            m_once = other.m_once;
        }
        return *this;
    }
    ~timer() { stop(); }

    /** Deletes the timer now; its callback is not called again. */
    void stop()
    {
        if (!m_core || uid() == 0)
            return;
        bool pending = m_generation == m_core->generation && m_core->expiries.erase(uid()) > 0;
        zuvo_system *s = live();
        // A one-shot timer that has expired is gone already.
        if (s != nullptr && (pending || !m_once))
            zuvo_delete_timer(s, 0, uid());
        m_made = result(0);
    }

private:
    friend class app;
    timer(std::shared_ptr<detail::core> c, result made, bool once, std::function<void()> f)
        : detail::owned(std::move(c), made), m_once(once)
    {
        if (uid() != 0)
            m_core->expiries[uid()] =
                std::make_shared<detail::core::expiry>(detail::core::expiry{std::move(f), once});
    }
    bool m_once = false;
};

// ---------------------------------------------------------------------------
// Tabs
// ---------------------------------------------------------------------------

/** A screen of widgets. Shown with show(); destroyed with the object (a
 * tab on screen stays until another replaces it). */
class tab : public detail::owned {
public:
    tab() = default;
    tab(tab &&) noexcept = default;
    tab &operator=(tab &&other) noexcept
    {
        if (this != &other) {
            destroy();
            detail::owned::operator=(std::move(other));
        }
        return *this;
    }
    ~tab() { destroy(); }

    /** Shows the tab, in the way mode says (ZUVO_SWAP_*). Modal pieces show
     * it again when they end. */
    result show(uint8_t mode = ZUVO_SWAP_AT_ONCE)
    {
        zuvo_system *s = live();
        if (s == nullptr)
            return result(ERROR_CANT_SEND_DATA);
        m_core->shown_tab = uid();
        return change(zuvo_set_visible_tab(s, 0, uid(), mode, 0));
    }
    result set_background(color c)
    {
        zuvo_system *s = live();
        const uint8_t bytes[4] = {c.red, c.green, c.blue, c.alpha};
        return s ? change(zuvo_set_tab_bg(s, 0, uid(), bytes)) : result(ERROR_CANT_SEND_DATA);
    }

    zuvo::label label(rect r, const std::string &text, label_look look = {})
    {
        const uint8_t rgb[3] = {look.text.red, look.text.green, look.text.blue};
        return zuvo::label(m_core, created([&](zuvo_system *s) {
                               return zuvo_new_label(s, 0, uid(), x(r), y(r), w(r), h(r),
                                                     text.c_str(), rgb, look.flags,
                                                     look.pressable ? port() : 0);
                           }),
                           look.flags);
    }
    /** A button showing text (and picture, a file the server loads, when
     * given). */
    zuvo::button button(rect r, const std::string &text, const std::string &picture = {},
                        button_look look = {})
    {
        return make_button(r, 0, picture.c_str(), text.c_str(), look);
    }
    /** A stock button (ZUVO_STOCK_*): its picture and translated text come
     * from the library. */
    zuvo::button stock_button(rect r, uint32_t kind, button_look look = {})
    {
        return make_button(r, kind, nullptr, nullptr, look);
    }
    /** A picture file at r's top left corner, in its own size. */
    zuvo::picture picture(rect r, const std::string &file)
    {
        return zuvo::picture(m_core, created([&](zuvo_system *s) {
                                 return zuvo_new_picture(s, 0, uid(), x(r), y(r), file.c_str(), 0,
                                                         port());
                             }));
    }
    /** A colour area; one made without presses lets them reach what lies
     * beneath (the manager, where nothing of the application's does). */
    zuvo::color_area color_area(rect r, color c, bool pressable = true)
    {
        const uint8_t rgba[4] = {c.red, c.green, c.blue, c.alpha};
        return zuvo::color_area(m_core, created([&](zuvo_system *s) {
                                    return zuvo_new_color_area(s, 0, uid(), x(r), y(r), w(r), h(r),
                                                               rgba, 0, pressable ? port() : 0);
                                }));
    }
    zuvo::drawable drawable(rect r, uint32_t flags = 0)
    {
        return zuvo::drawable(m_core, created([&](zuvo_system *s) {
                                  return zuvo_new_drawable(s, 0, uid(), x(r), y(r), w(r), h(r),
                                                           flags, port());
                              }));
    }

    /** A button showing off_text or on_text (and picture) by its state,
     * flipped by each press. */
    zuvo::toggle toggle(rect r, const std::string &off_text, const std::string &on_text,
                        bool on = false, const std::string &off_picture = {},
                        const std::string &on_picture = {}, button_look look = {});
    /** A bar filled from the left in steps colour areas over a track. */
    zuvo::progress progress(rect r, color fill, color track = {60, 60, 60, 255}, int steps = 20);
    /** A list of any length, rows entries at a time: when they do not all
     * fit, the last row turns the pages. rows 0: as many rows of 36 pixels
     * as r holds (at least 2). */
    zuvo::paged_list list(rect r, std::vector<std::string> items, int rows = 0,
                          button_look look = {});

private:
    friend class app;
    friend class toggle;
    friend class progress;
    friend class paged_list;
    using detail::owned::owned;

    static uint16_t x(rect r) { return detail::u16(r.x); }
    static uint16_t y(rect r) { return detail::u16(r.y); }
    static uint16_t w(rect r) { return detail::u16(r.width); }
    static uint16_t h(rect r) { return detail::u16(r.height); }
    uint32_t port() const { return m_core ? m_core->port : 0; }
    // A widget's creation: refused without a live tab, and a change on
    // screen when it is sent.
    template <class Make> result created(Make make) const
    {
        zuvo_system *s = live();
        return s != nullptr ? result(m_core->track(make(s))) : result(ERROR_CANT_SEND_DATA);
    }
    zuvo::button make_button(rect r, uint32_t kind, const char *picture, const char *text,
                             const button_look &look)
    {
        const uint8_t fg[3] = {look.text.red, look.text.green, look.text.blue};
        const uint8_t bg[4] = {look.background.red, look.background.green, look.background.blue,
                               look.background.alpha};
        return zuvo::button(m_core, created([&](zuvo_system *s) {
                                return zuvo_new_button(s, 0, uid(), x(r), y(r), w(r), h(r), kind,
                                                       picture, text, fg, bg, look.flags, port());
                            }));
    }
    void destroy()
    {
        zuvo_system *s = live();
        if (s != nullptr) {
            // The tab on screen goes once another replaces it, as the
            // toolkit's own tabs do; one out of sight goes at once.
            bool shown = m_core->shown_tab == uid();
            zuvo_destroy_tab(s, 0, uid(),
                             shown ? ZUVO_DESTROY_WHEN_REPLACED : ZUVO_DESTROY_AT_ONCE);
            if (shown)
                m_core->shown_tab = 0;
        }
        m_made = result(0);
    }
};

// ---------------------------------------------------------------------------
// Widgets built from the others
// ---------------------------------------------------------------------------

/** A button that follows a state: two buttons in one place, the one for
 * the state shown. A press flips the state, then calls on_change. */
class toggle {
public:
    toggle() = default;
    /** The state. */
    bool on() const { return m_state && m_state->on; }
    /** Sets the state without calling on_change. */
    void set(bool on)
    {
        if (m_state)
            m_state->show(on);
    }
    /** Calls f(bool on) after each press has flipped the state. */
    template <class F> void on_change(F f)
    {
        if (m_state)
            m_state->changed = std::move(f);
    }
    /** Whether both buttons were made. */
    explicit operator bool() const { return m_state && m_state->off && m_state->on_button; }
    button &off_button() { return m_state->off; }
    button &on_button() { return m_state->on_button; }

private:
    friend class tab;
    struct state {
        button off;
        button on_button;
        bool on = false;
        std::function<void(bool)> changed;
        void show(bool value)
        {
            on = value;
            // The one shown first, so that the place is never empty.
            (value ? on_button : off).show(true);
            (value ? off : on_button).show(false);
        }
        void flip()
        {
            show(!on);
            // Last: the callback may destroy the toggle, and this with it.
            if (changed) {
                std::function<void(bool)> call = changed;
                call(on);
            }
        }
    };
    explicit toggle(std::unique_ptr<state> s) : m_state(std::move(s)) {}
    // On the heap, so that the buttons' callbacks find it after a move.
    std::unique_ptr<state> m_state;
};

/** A progress bar: a track and steps colour areas that fill it from the
 * left, shown as the value grows (the server has no request to resize a
 * widget). */
class progress {
public:
    progress() = default;
    /** Fills the bar to value out of total (clamped to 0 .. total). */
    void set(long long value, long long total)
    {
        if (total <= 0 || m_cells.empty())
            return;
        if (value < 0)
            value = 0;
        if (value > total)
            value = total;
        long long steps = static_cast<long long>(m_cells.size());
        show(static_cast<size_t>((value * steps + total / 2) / total));
    }
    /** Fills it to fraction (0 to 1). */
    void set(double fraction) { set(static_cast<long long>(fraction * 10000.0 + 0.5), 10000); }
    /** How many steps are filled. */
    size_t filled() const { return m_filled; }
    size_t steps() const { return m_cells.size(); }
    explicit operator bool() const { return static_cast<bool>(m_track); }

private:
    friend class tab;
    void show(size_t count)
    {
        // Only the steps that change: a tick of a running bar costs one
        // request or none.
        for (size_t i = std::min(count, m_filled); i < std::max(count, m_filled); ++i)
            m_cells[i].show(i < count);
        m_filled = count;
    }
    color_area m_track;
    std::vector<color_area> m_cells;
    size_t m_filled = 0;
};

/** A list of any length in pages. Each entry's row is a colour area with
 * a label on it, both reporting presses: a page turn changes the labels'
 * texts in place, since a button's text is fixed once it is made, so the
 * list costs the same widgets however long it is. When the entries do not
 * fit, the last row holds Previous, "page / pages" and Next; Previous on
 * the first page shows the last, Next on the last the first. */
class paged_list {
public:
    paged_list() = default;
    /** Calls f(index, text) when an entry is pressed; index counts over the
     * whole list. */
    template <class F> void on_choose(F f)
    {
        if (m_state)
            m_state->chosen = std::move(f);
    }
    /** Replaces the entries and shows the first page. */
    void set_items(std::vector<std::string> items)
    {
        if (m_state) {
            m_state->items = std::move(items);
            m_state->show_page(0);
        }
    }
    /** Shows a page (0 first; taken modulo the pages). */
    void show_page(size_t page)
    {
        if (m_state)
            m_state->show_page(page);
    }
    size_t page() const { return m_state ? m_state->page : 0; }
    size_t pages() const { return m_state ? m_state->pages() : 0; }
    explicit operator bool() const { return m_state && !m_state->rows.empty(); }

private:
    friend class tab;
    struct row {
        color_area area;
        label text;
    };
    struct state {
        std::vector<row> rows;
        button previous;
        color_area page_area;
        label page_label;
        button next;
        std::vector<std::string> items;
        size_t page = 0;
        bool shown_navigation = false;
        std::function<void(size_t, const std::string &)> chosen;

        // Entries on a page: every row when they all fit, else one row
        // less for the page turns.
        size_t per_page() const
        {
            return items.size() <= rows.size() ? rows.size() : rows.size() - 1;
        }
        size_t pages() const
        {
            size_t each = per_page();
            return items.empty() || each == 0 ? 1 : (items.size() + each - 1) / each;
        }
        void show_page(size_t wanted)
        {
            page = wanted % pages();
            size_t each = per_page();
            for (size_t i = 0; i < rows.size(); ++i) {
                size_t item = page * each + i;
                bool used = i < each && item < items.size();
                if (used)
                    rows[i].text.set_text(items[item]);
                rows[i].area.show(used);
                rows[i].text.show(used);
            }
            bool navigation = pages() > 1;
            if (navigation)
                page_label.set_text(std::to_string(page + 1) + " / " + std::to_string(pages()));
            if (navigation != shown_navigation) {
                previous.show(navigation);
                page_area.show(navigation);
                page_label.show(navigation);
                next.show(navigation);
                shown_navigation = navigation;
            }
        }
        void choose(size_t row_index)
        {
            size_t item = page * per_page() + row_index;
            if (item >= items.size() || !chosen)
                return;
            // A copy: the callback may replace the entries, or destroy the list.
            std::function<void(size_t, const std::string &)> call = chosen;
            std::string text = items[item];
            call(item, text);
        }
    };
    explicit paged_list(std::unique_ptr<state> s) : m_state(std::move(s)) {}
    std::unique_ptr<state> m_state;
};

inline toggle tab::toggle(rect r, const std::string &off_text, const std::string &on_text, bool on,
                          const std::string &off_picture, const std::string &on_picture,
                          button_look look)
{
    auto s = std::make_unique<zuvo::toggle::state>();
    s->off = button(r, off_text, off_picture, look);
    s->on_button = button(r, on_text, on_picture, look);
    zuvo::toggle::state *raw = s.get();
    s->off.on_press([raw] { raw->flip(); });
    s->on_button.on_press([raw] { raw->flip(); });
    s->show(on);
    return zuvo::toggle(std::move(s));
}

inline progress tab::progress(rect r, color fill, color track, int steps)
{
    zuvo::progress bar;
    bar.m_track = color_area(r, track, false);
    if (!bar.m_track)
        return bar;
    if (steps < 1)
        steps = 1;
    if (steps > r.width)
        steps = r.width > 0 ? r.width : 1;
    for (int i = 0; i < steps; ++i) {
        bar.m_cells.push_back(color_area(r.cell(i, 0, steps, 1), fill, false));
        bar.m_cells.back().hide();
    }
    return bar;
}

inline paged_list tab::list(rect r, std::vector<std::string> items, int rows, button_look look)
{
    constexpr int k_row_height = 36;
    if (rows <= 0)
        rows = r.height / k_row_height;
    if (rows < 2)
        rows = 2;
    auto s = std::make_unique<zuvo::paged_list::state>();
    zuvo::paged_list::state *raw = s.get();
    label_look text_look{ZUVO_LABEL_LEFT | ZUVO_LABEL_MIDDLE, look.text, true};
    for (int i = 0; i < rows; ++i) {
        rect place = r.cell(0, i, 1, rows, 2);
        zuvo::paged_list::row entry{color_area(place, look.background),
                                    label(place.inset(6, 0), "", text_look)};
        entry.area.on_press([raw, i] { raw->choose(static_cast<size_t>(i)); });
        entry.text.on_press([raw, i] { raw->choose(static_cast<size_t>(i)); });
        s->rows.push_back(std::move(entry));
    }
    // The page turns on the last row, hidden until the entries need pages.
    auto [left, middle, right] = r.cell(0, rows - 1, 1, rows, 2).columns<3>({1, 2, 1}, 5);
    s->previous = button(left, "", "arrow_left.tga", {0, look.text, look.background});
    // The page label on the entries' background, so that it reads on any tab.
    s->page_area = color_area(middle, look.background, false);
    s->page_label = label(middle, "", {ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE, look.text});
    s->next = button(right, "", "arrow_right.tga", {0, look.text, look.background});
    s->previous.on_press([raw] { raw->show_page(raw->page + raw->pages() - 1); });
    s->next.on_press([raw] { raw->show_page(raw->page + 1); });
    s->previous.hide();
    s->page_area.hide();
    s->page_label.hide();
    s->next.hide();
    s->items = std::move(items);
    s->show_page(0);
    return zuvo::paged_list(std::move(s));
}

// ---------------------------------------------------------------------------
// The application
// ---------------------------------------------------------------------------

/** How an application connects. */
struct app_options {
    /** ZUVO_CLIENT_APPLICATION, or ZUVO_CLIENT_MANAGER. */
    int32_t client_kind = ZUVO_CLIENT_APPLICATION;
    /** The port of the application's widget events: one for all widgets,
     * any from 1 to 0x7FFFFFFF that the application uses for nothing else. */
    uint32_t port = 0x7A750000u;
    /** Bounds each request's wait for its reply (zuvo_set_request_timeout);
     * 0 waits without limit. */
    int request_timeout_ms = 0;
};

/** Why app::run() returned. */
enum class ended {
    stopped,     /**< app::stop() */
    exit,        /**< the server asked the application to exit */
    server_lost, /**< the connection to the server was lost: reconnect() */
    failed,      /**< no connection, or the bus could not wait */
};

/** An application's connection to the display server and its event loop. */
class app {
public:
    /** Connects (zuvo_init_system); test with operator bool. */
    app(int argc, char **argv, app_options options = {})
        : m_core(std::make_shared<detail::core>()), m_options(options)
    {
        m_core->port = options.port;
        m_core->system = zuvo_init_system(options.client_kind, argc, argv);
        if (m_core->system == nullptr)
            return;
        if (options.request_timeout_ms > 0)
            zuvo_set_request_timeout(m_core->system, options.request_timeout_ms);
        m_core->attach();
    }
    app(const app &) = delete;
    app &operator=(const app &) = delete;
    app(app &&) noexcept = default;
    app &operator=(app &&other) noexcept
    {
        if (this != &other) {
            close();
            m_core = std::move(other.m_core);
            m_options = other.m_options;
        }
        return *this;
    }
    /** Disconnects; objects that outlive it send nothing more. */
    ~app() { close(); }

    explicit operator bool() const { return m_core && m_core->system != nullptr; }
    /** The C record, for calls this header does not wrap; NULL when not
     * connected. */
    zuvo_system *system() const { return m_core ? m_core->system : nullptr; }

    /** The whole screen. */
    rect screen() const
    {
        zuvo_system *s = system();
        return s ? rect{0, 0, zuvo_screen_width(s), zuvo_screen_height(s)} : rect{};
    }

    /** A new tab, with a background colour when given. */
    tab new_tab(std::optional<color> background = std::nullopt)
    {
        zuvo_system *s = live_system();
        tab made(m_core, result(s ? zuvo_new_tab(s, 0) : ERROR_CANT_SEND_DATA));
        if (made && background)
            made.set_background(*background);
        return made;
    }
    /** A timer calling f every interval_ms milliseconds. */
    template <class F> timer every(int interval_ms, F f)
    {
        return make_timer(interval_ms, ZUVO_TIMER_REPEAT, std::function<void()>(std::move(f)));
    }
    /** A timer calling f once, interval_ms milliseconds from now. */
    template <class F> timer after(int interval_ms, F f)
    {
        return make_timer(interval_ms, ZUVO_TIMER_ONCE, std::function<void()>(std::move(f)));
    }
    /** Called when the server asks the application to exit, before run()
     * returns ended::exit. */
    template <class F> void on_exit(F f)
    {
        if (m_core)
            m_core->on_exit = std::move(f);
    }

    /** Runs the event loop until stop(), the server's EXIT or the loss of
     * the connection; before each wait for input it repaints the screen
     * when something changed. */
    ended run()
    {
        zuvo_system *s = system();
        if (s == nullptr || m_core->lost)
            return ended::failed;
        m_core->stopping = false;
        wirelet_queue *queue = s->queue;
        for (;;) {
            if (m_core->stopping || queue->exit_requested)
                break;
            flush();
            if (m_core->stopping || queue->exit_requested)
                break;
            if (!wait(queue))
                return ended::failed;
            if (wirelet_dispatch(queue) < 0)
                return ended::failed;
        }
        if (m_core->lost)
            return ended::server_lost;
        return queue->exit_requested ? ended::exit : ended::stopped;
    }
    /** Makes run() return once the current callback has returned. */
    void stop()
    {
        if (system() == nullptr)
            return;
        m_core->stopping = true;
        wirelet_exit_loop(system()->queue);
    }
    /** Connects again after ended::server_lost. On success every object
     * made before is void (it sends nothing); build the screen again. */
    result reconnect()
    {
        zuvo_system *s = system();
        if (s == nullptr)
            return result(ERROR_INVALID_ARGUMENT);
        result joined(zuvo_reconnect(s));
        if (joined.ok()) {
            ++m_core->generation;
            m_core->lost = false;
            m_core->presses.clear();
            m_core->expiries.clear();
            m_core->shown_tab = 0;
            m_core->dirty = false;
        }
        return joined;
    }
    /** Repaints now, whether or not something changed. */
    result repaint()
    {
        zuvo_system *s = live_system();
        if (s == nullptr)
            return result(ERROR_CANT_SEND_DATA);
        m_core->dirty = false;
        return result(zuvo_repaint_screen(s, 0));
    }
    /** Repaints when something changed since the last repaint; run() does
     * this before each wait. */
    void flush()
    {
        if (m_core && m_core->dirty)
            repaint();
    }
    /** Marks the screen changed, for changes made through zuvo.h. */
    void changed()
    {
        if (m_core)
            m_core->dirty = true;
    }
    /** Whether the server asked the application to exit. */
    bool exit_requested() const { return system() != nullptr && system()->queue->exit_requested; }

    // -- Modal pieces: each shows its own screen and waits for the user;
    // -- afterwards the tab shown before is shown again (and repainted
    // -- before the next wait). std::nullopt: cancelled, or the server asked
    // -- the application to exit (then nothing is shown again).

    /** Text typed on the keyboard of the user's language, starting from
     * text. */
    std::optional<std::string> ask_text(const std::string &text = {})
    {
        return modal<std::string>([&](zuvo_system *s) -> std::optional<std::string> {
            return taken(zuvo_keyboard_intro_layouts(s, text.c_str(), zuvo_keyboard_for_locale()));
        });
    }
    /** A file (or with ZUVO_SELECT_FOLDER a folder) chosen from start; kinds
     * as zuvo_select_file(). */
    std::optional<std::string> choose_file(const std::string &start,
                                           uint32_t flags = ZUVO_SELECT_PAGES,
                                           const int32_t *kinds = nullptr)
    {
        return modal<std::string>([&](zuvo_system *s) -> std::optional<std::string> {
            return taken(zuvo_select_file(s, start.c_str(), flags, kinds));
        });
    }
    /** A number of digits digits (1 to 4) within min and max, set on the
     * digit entry. */
    std::optional<int> ask_number(const std::string &title, uint32_t digits, uint32_t value,
                                  uint32_t min, uint32_t max)
    {
        return modal<int>([&](zuvo_system *s) -> std::optional<int> {
            int chosen =
                zuvo_ask_for_digit(s, title.c_str(), digits, value, min, max, ZUVO_STOCK_OK);
            return chosen >= 0 ? std::optional<int>(chosen) : std::nullopt;
        });
    }
    /** The value of the button chosen in a full-screen question. */
    std::optional<uint16_t> ask(const std::string &question,
                                std::initializer_list<zuvo_dialog_button> buttons,
                                uint32_t label_flags = ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE)
    {
        std::vector<zuvo_dialog_button> list(buttons);
        return modal<uint16_t>([&](zuvo_system *s) -> std::optional<uint16_t> {
            int chosen = zuvo_show_dialog(s, question.c_str(), label_flags, list.data(),
                                          static_cast<uint16_t>(list.size()));
            return chosen >= 0 ? std::optional<uint16_t>(static_cast<uint16_t>(chosen))
                               : std::nullopt;
        });
    }

private:
    zuvo_system *live_system() const
    {
        return m_core && m_core->live(m_core->generation) ? m_core->system : nullptr;
    }
    timer make_timer(int interval_ms, uint8_t flag, std::function<void()> f)
    {
        zuvo_system *s = live_system();
        result made(s ? zuvo_create_timer(s, 0, interval_ms, 0, flag) : ERROR_CANT_SEND_DATA);
        return timer(m_core, made, flag == ZUVO_TIMER_ONCE, std::move(f));
    }
    // Waits until the queue has input (or work it cannot show on the
    // descriptor); false when the bus cannot wait.
    static bool wait(wirelet_queue *queue)
    {
        int timeout = wirelet_get_timeout(queue);
        if (timeout == 0)
            return true;
        int fd = wirelet_get_fd(queue);
        if (fd >= 0) {
            pollfd watched{fd, POLLIN, 0};
            return poll(&watched, 1, timeout) >= 0 || errno == EINTR;
        }
        // Without a readiness descriptor, the queue's own poll set.
        if (queue->fds == nullptr)
            return true;
        return poll(queue->fds, static_cast<nfds_t>(queue->nfds_all), timeout) >= 0 ||
               errno == EINTR;
    }
    static std::optional<std::string> taken(char *text)
    {
        if (text == nullptr)
            return std::nullopt;
        std::string copy(text);
        std::free(text);
        return copy;
    }
    template <class T, class Piece> std::optional<T> modal(Piece piece)
    {
        zuvo_system *s = live_system();
        if (s == nullptr)
            return std::nullopt;
        std::optional<T> answer = piece(s);
        // Told to exit while the piece waited: the loop is stopping, and
        // the server wants nothing more of us.
        if (s->queue->exit_requested || m_core->lost)
            return std::nullopt;
        if (m_core->shown_tab != 0)
            zuvo_set_visible_tab(s, 0, m_core->shown_tab, ZUVO_SWAP_AT_ONCE, 0);
        m_core->dirty = true;
        return answer;
    }
    void close()
    {
        if (!m_core || m_core->system == nullptr)
            return;
        zuvo_destroy_system(m_core->system);
        m_core->system = nullptr;
        m_core->presses.clear();
        m_core->expiries.clear();
    }

    std::shared_ptr<detail::core> m_core;
    app_options m_options;
};

// ---------------------------------------------------------------------------
// The registry as a typed map
// ---------------------------------------------------------------------------

/** A registry of settings kept in a file (zuvo.h tells where): typed values
 * by key, read when opened, written by store(). */
class registry {
public:
    /** Opens the registry called name and reads its file when there is
     * one; test with operator bool (false only without memory). */
    explicit registry(const std::string &name) : m_registry(zuvo_new_registry(name.c_str())) {}
    registry(const registry &) = delete;
    registry &operator=(const registry &) = delete;
    registry(registry &&other) noexcept : m_registry(std::exchange(other.m_registry, nullptr)) {}
    registry &operator=(registry &&other) noexcept
    {
        if (this != &other) {
            zuvo_destroy_registry(m_registry);
            m_registry = std::exchange(other.m_registry, nullptr);
        }
        return *this;
    }
    /** Frees it without writing: store() first what must be kept. */
    ~registry() { zuvo_destroy_registry(m_registry); }

    explicit operator bool() const { return m_registry != nullptr; }
    zuvo_registry *get() const { return m_registry; }

    /** The value under key when it has type T (uint8_t, uint16_t, int32_t,
     * std::string or std::vector<uint8_t>); std::nullopt otherwise. */
    template <class T> std::optional<T> get(const std::string &key) const
    {
        zuvo_registry_element *e =
            m_registry ? zuvo_registry_retrieve_key(m_registry, key.c_str()) : nullptr;
        if (e == nullptr || e->type != type_of<T>())
            return std::nullopt;
        if constexpr (std::is_same_v<T, uint8_t>)
            return e->value.as_byte;
        else if constexpr (std::is_same_v<T, uint16_t>)
            return e->value.as_short;
        else if constexpr (std::is_same_v<T, int32_t>)
            return e->value.as_long;
        else if constexpr (std::is_same_v<T, std::string>)
            return std::string(static_cast<const char *>(e->value.as_pointer), e->length);
        else {
            const uint8_t *bytes = static_cast<const uint8_t *>(e->value.as_pointer);
            return std::vector<uint8_t>(bytes, bytes + e->length);
        }
    }
    /** The value under key, or fallback when there is none of type T. */
    template <class T> T get_or(const std::string &key, T fallback) const
    {
        std::optional<T> found = get<T>(key);
        return found ? *found : fallback;
    }

    /** Sets key to value; the results of zuvo_registry_insert_key() (0 set;
     * -1 no memory or a string of 65535 bytes or more; -2 a key with a
     * space or a control byte, or empty; -3 a key over 256 bytes). */
    int set(const std::string &key, uint8_t value) { return insert(key, make(value)); }
    int set(const std::string &key, uint16_t value) { return insert(key, make(value)); }
    int set(const std::string &key, int32_t value) { return insert(key, make(value)); }
    int set(const std::string &key, const std::string &value)
    {
        if (value.size() >= 0xFFFF || std::memchr(value.data(), 0, value.size()) != nullptr)
            return -1;
        wirelet_value v{};
        v.type = WIRELET_TYPE_STRING;
        v.value.as_pointer = const_cast<char *>(value.c_str());
        v.length = static_cast<uint16_t>(value.size());
        return insert(key, v);
    }
    int set(const std::string &key, const char *value) { return set(key, std::string(value)); }
    int set(const std::string &key, const std::vector<uint8_t> &value)
    {
        if (value.size() > 0xFFFF)
            return -1;
        wirelet_value v{};
        v.type = WIRELET_TYPE_BLOB;
        v.value.as_pointer = const_cast<uint8_t *>(value.data());
        v.length = static_cast<uint16_t>(value.size());
        return insert(key, v);
    }
    /** Removes key; true when it was there. */
    bool remove(const std::string &key)
    {
        if (!m_registry || zuvo_registry_retrieve_key(m_registry, key.c_str()) == nullptr)
            return false;
        return zuvo_registry_remove_key(m_registry, key.c_str()) == 0;
    }

    /** Writes the file, first making the folder it lies in (the registry
     * folder: $ZUVO_BASE_PATH/reg, or reg in the working folder, mode 0777
     * less the umask; only that last level), so that the first store of an
     * application succeeds. 0 written; -1 otherwise. */
    int store()
    {
        if (!m_registry)
            return -1;
        const char *base = std::getenv("ZUVO_BASE_PATH");
        char *folder =
            base != nullptr && base[0] != '\0' ? wirelet_path_join(base, "reg") : nullptr;
        char *file = wirelet_path_join(folder != nullptr ? folder : "reg", m_registry->name);
        // The folder of the file itself, which is the registry folder
        // unless the name is a path of its own.
        char *parent = file != nullptr ? zuvo_get_upper_path(file, nullptr) : nullptr;
        if (parent != nullptr)
            mkdir(parent, 0777);
        std::free(parent);
        std::free(file);
        std::free(folder);
        return zuvo_store_registry(m_registry);
    }

private:
    template <class T> static constexpr int type_of()
    {
        if constexpr (std::is_same_v<T, uint8_t>)
            return WIRELET_TYPE_BYTE;
        else if constexpr (std::is_same_v<T, uint16_t>)
            return WIRELET_TYPE_SHORT;
        else if constexpr (std::is_same_v<T, int32_t>)
            return WIRELET_TYPE_LONG;
        else if constexpr (std::is_same_v<T, std::string>)
            return WIRELET_TYPE_STRING;
        else {
            static_assert(std::is_same_v<T, std::vector<uint8_t>>,
                          "registry values are uint8_t, uint16_t, int32_t, std::string or "
                          "std::vector<uint8_t>");
            return WIRELET_TYPE_BLOB;
        }
    }
    template <class T> static wirelet_value make(T value)
    {
        wirelet_value v{};
        v.type = type_of<T>();
        if constexpr (std::is_same_v<T, uint8_t>)
            v.value.as_byte = value;
        else if constexpr (std::is_same_v<T, uint16_t>)
            v.value.as_short = value;
        else
            v.value.as_long = value;
        return v;
    }
    int insert(const std::string &key, const wirelet_value &v)
    {
        return m_registry ? zuvo_registry_insert_key(m_registry, key.c_str(), &v) : -1;
    }

    zuvo_registry *m_registry = nullptr;
};

} // namespace zuvo

#endif // ZUVO_HPP

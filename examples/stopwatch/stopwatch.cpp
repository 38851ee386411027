// stopwatch: Start/Stop, Reset, a bar that fills over each minute, and a
// name typed on the keyboard and kept in the registry, in C++ with zuvo.hpp.
//
// Every widget has its own callback, the screen is laid out in proportions
// of whatever screen the server has, and zuvo::app repaints once before it
// waits for the next press: no uid is compared, no repaint asked for, no
// coordinate written down.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "sample_start.h"
#include "zuvo.hpp"

using steady = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    sample_prepare(argc, argv, "stopwatch");
    zuvo::app app(argc, argv);
    if (!app) {
        std::fprintf(stderr, "stopwatch: no display server\n");
        return 1;
    }
    // $ZUVO_BASE_PATH/reg/stopwatch, or reg/stopwatch here.
    zuvo::registry settings("stopwatch");
    auto title_of = [&] { return settings.get_or<std::string>("name", _("Stopwatch")); };

    zuvo::tab screen = app.new_tab(zuvo::color{25, 35, 50, 255});
    auto [title_row, time_row, bar_row, button_row] =
        app.screen().inset(8).rows<4>({2, 4, 1, 3}, 6);
    auto [start_place, reset_place, name_place, exit_place] = button_row.columns<4>(6);
    const uint32_t centred = ZUVO_LABEL_CENTRED | ZUVO_LABEL_MIDDLE;
    zuvo::label title = screen.label(title_row, title_of(), {centred, {170, 200, 230}});
    zuvo::label shown =
        screen.label(time_row, "0:00.0", {centred | ZUVO_LABEL_LARGE, {255, 255, 255}});
    zuvo::progress minute = screen.progress(bar_row, {90, 200, 120, 255});
    zuvo::toggle start = screen.toggle(start_place, _("Start"), _("Stop"));
    zuvo::button reset = screen.button(reset_place, _("Reset"));
    zuvo::button rename = screen.button(name_place, _("Name"));
    zuvo::button exit = screen.stock_button(exit_place, ZUVO_STOCK_EXIT);

    steady::duration kept{}; // counted before the latest start
    steady::time_point started;
    zuvo::timer tick;
    std::string shown_text = "0:00.0";
    // While it runs the time is shown to the second, which the screen
    // redraws once a second; stopped, to the tenth.
    auto show = [&] {
        steady::duration total = kept + (start.on() ? steady::now() - started : steady::duration{});
        long tenths = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(total).count() / 100);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", tenths / 600, tenths / 10 % 60);
        if (!start.on())
            std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), ".%ld",
                          tenths % 10);
        if (text == shown_text)
            return; // nothing to draw: no request, no repaint
        shown_text = text;
        shown.set_text(text);
        minute.set(tenths % 600, 600);
    };
    start.on_change([&](bool running) {
        if (running) {
            started = steady::now();
            tick = app.every(100, show);
        } else {
            kept += steady::now() - started;
            tick.stop();
            show();
        }
    });
    reset.on_press([&] {
        kept = {};
        started = steady::now();
        show();
    });
    rename.on_press([&] {
        std::optional<std::string> name = app.ask_text(settings.get_or<std::string>("name", ""));
        if (!name)
            return; // cancelled
        settings.set("name", *name);
        if (name->empty())
            settings.remove("name");
        settings.store();
        title.set_text(title_of());
    });
    exit.on_press([&] { app.stop(); });

    screen.show();
    return app.run() == zuvo::ended::failed ? 1 : 0;
}

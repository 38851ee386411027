// A C++ application built outside the tree against the installed files,
// through zuvo.hpp: a tab with a label, a button, a toggle and a progress
// bar laid out in proportions of the screen; a one-shot timer ends the loop.
// It exits 0 only when every widget was made and the loop ended by the
// timer.
#include <cstdio>

#include <zuvo.hpp>

int main(int argc, char **argv)
{
    zuvo::app app(argc, argv);
    if (!app) {
        std::fprintf(stderr, "no display server\n");
        return 2;
    }
    zuvo::tab screen = app.new_tab(zuvo::color{20, 40, 70, 255});
    auto [top, middle, bottom] = app.screen().inset(8).rows<3>({1, 1, 1}, 8);
    auto [left, right] = bottom.columns<2>(8);
    zuvo::label title = screen.label(top, "outside C++");
    zuvo::toggle toggle = screen.toggle(left, "off", "on");
    zuvo::button ok = screen.stock_button(right, ZUVO_STOCK_OK);
    zuvo::progress bar = screen.progress(middle, {0, 200, 0, 255});
    bar.set(1, 2);
    screen.show();
    bool fired = false;
    zuvo::timer end = app.after(50, [&] {
        fired = true;
        app.stop();
    });
    bool made = title && toggle && ok && bar && end;
    if (!made)
        std::fprintf(stderr, "a widget was refused: %s\n", ok.made().name());
    if (app.run() != zuvo::ended::stopped || !fired || !made)
        return 1;
    std::puts("outside C++ application ran");
    return 0;
}

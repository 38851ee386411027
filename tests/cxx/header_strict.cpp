// Every part of zuvo.hpp instantiated once, so that a warning in a template
// that only its use would show fails the build too. Compiled, never run.
#include "zuvo.hpp"

// Declared ahead of its definition because a function with external linkage and no earlier
// prototype draws a warning where missing declarations are reported.
int zuvo_hpp_strict_use(int argc, char **argv);

int zuvo_hpp_strict_use(int argc, char **argv)
{
    zuvo::app app(argc, argv, {ZUVO_CLIENT_APPLICATION, 100, 5000});
    if (!app)
        return 1;
    zuvo::tab screen = app.new_tab(zuvo::color{1, 2, 3, 255});
    // The number of names bound must equal the template argument, or the line does not compile;
    // bottom and middle are then divided again below.
    auto [top, middle, bottom] = app.screen().inset(4).rows<3>({1, 2, 1}, 4);
    auto [left, right] = bottom.columns<2>(4);
    auto even = middle.rows<4>();
    std::vector<zuvo::rect> cells = middle.grid(3, 3, 2);
    zuvo::label title = screen.label(top, "title", {ZUVO_LABEL_LEFT, {}, true});
    // The cast to void reads the field without leaving an unused parameter or value to warn about.
    title.on_press([](const zuvo::press &p) { (void)p.screen_x; });
    title.set_text("other", ZUVO_LABEL_CENTRED);
    zuvo::button exit = screen.stock_button(right, ZUVO_STOCK_EXIT);
    exit.on_press([&] { app.stop(); });
    zuvo::picture icon = screen.picture(left, "clock.tga");
    icon.set("notes.tga");
    zuvo::color_area area = screen.color_area(even[0], {});
    area.move_to(1, 2);
    zuvo::drawable canvas = screen.drawable(cells[0]);
    canvas.update(0, 0, nullptr);
    zuvo::toggle toggle = screen.toggle(even[1], "off", "on");
    toggle.on_change([](bool on) { (void)on; });
    zuvo::progress bar = screen.progress(even[2], {0, 255, 0, 255});
    bar.set(0.25);
    zuvo::paged_list list = screen.list(even[3], {"a", "b"});
    list.on_choose([](size_t, const std::string &) {});
    // The callback holds bar by reference; bar is declared earlier, so it is destroyed after tick.
    zuvo::timer tick = app.every(100, [&] { bar.set(1, 2); });
    zuvo::timer once = app.after(100, [] {});
    app.on_exit([] {});
    screen.show(ZUVO_SWAP_FROM_RIGHT);
    std::optional<std::string> text = app.ask_text("x");
    std::optional<std::string> file = app.choose_file("/");
    std::optional<int> number = app.ask_number("n", 2, 1, 0, 99);
    std::optional<uint16_t> choice = app.ask("?", {{ZUVO_STOCK_OK, nullptr, nullptr, 1}});
    zuvo::registry settings("strict");
    // The braced types matter: a bare 1 would be an int, and the narrower integer types would go
    // unexercised.
    settings.set("b", uint8_t{1});
    settings.set("s", uint16_t{2});
    settings.set("l", int32_t{3});
    settings.set("c", "text");
    settings.set("r", std::vector<uint8_t>{1});
    std::string name = settings.get_or<std::string>("c", "");
    settings.get<std::vector<uint8_t>>("r");
    settings.remove("b");
    settings.store();
    zuvo::result done = app.repaint();
    app.flush();
    if (app.run() == zuvo::ended::server_lost)
        app.reconnect();
    // Summing the results keeps them used, and value_or(0) covers an empty optional. With name
    // "text", text present, file empty, number 7 and choice 1, those terms give 4 + 1 + 0 + 7 + 1
    // = 13. The size_t operands widen the sum, so the narrowing to int is spelled out.
    return static_cast<int>(done.error() + name.size() + text.has_value() + file.has_value() +
                            number.value_or(0) + choice.value_or(0) + std::strlen(done.name()));
}

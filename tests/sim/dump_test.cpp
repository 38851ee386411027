// The scene's text dump: what the control channel's dump command prints and
// the end-to-end tests read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "scene.hpp"
#include "zuvo.h"

namespace sim {
namespace {

// Answers each name with the same picture, so the scene gets its pictures without a file on disk,
// and a widget sized from its picture has a known size.
class square_pictures : public picture_source {
public:
    image_ptr load(std::string_view) override
    {
        auto made = std::make_shared<image>();
        made->width = 3;
        made->height = 3;
        // Four bytes a pixel, so 3 * 3 * 4 = 36 bytes, all 255.
        made->rgba.assign(3 * 3 * 4, 255);
        return made;
    }
};

TEST(Dump, EveryObjectOnItsLine)
{
    int64_t clock = 0;
    square_pictures pictures;
    // The scene is given the address of pictures and a lambda that refers to clock, so both are
    // declared before it and outlive it. The clock stays at 0, so no time passes for the timer
    // created below.
    scene_model scene{scene_options{320, 240, 100}, &pictures, [&] { return clock; }};
    // The process id keeps test processes that run at the same time off each other's file.
    std::string path = "/dev/shm/sim_dump_" + std::to_string(::getpid());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 2 x 2 pixels of three bytes make 12 bytes. The file needs its size before new_sharemem names
    // it.
    ASSERT_EQ(::ftruncate(fd, 2 * 2 * 3), 0);
    ::close(fd);

    // The order of the two calls matters: the expected text has the manager as client 1 and the
    // other as client 2, written out as literals.
    uint32_t manager = scene.add_client(1, "zuvo_manager");
    // Quotes, backslashes, control characters and bytes that are not UTF-8
    // are escaped, so that one object stays one line; UTF-8 stays as it is.
    uint32_t app = scene.add_client(0, "say \"hi\"\\\n\xFF"
                                       "\xC3\xA9");
    ASSERT_EQ(scene.define_windows(manager, {{0, 0, 320, 200, 1}, {0, 200, 320, 40, 0}}),
              reply_ok());
    ASSERT_EQ(scene.set_client_window(manager, manager, 1), reply_ok());
    uint32_t tab = scene.new_tab(app).value;
    ASSERT_EQ(scene.set_tab_bg(app, uint16_t(tab), {1, 2, 3, 4}), reply_ok());
    ASSERT_EQ(scene.set_tab_margins(app, uint16_t(tab), {1, 2, 3, 4}), reply_ok());
    ASSERT_EQ(scene.set_visible_tab(app, uint16_t(tab), 0, 0), reply_ok());
    // The colour goes in with 0 as its fourth byte, yet the dump is to show 9,8,7,255.
    uint32_t label =
        scene
            .new_label(app, uint16_t(tab), 5, -6, 100, 20, 0x200, 0x80000001, "Hello", {9, 8, 7, 0})
            .value;
    // The empty text colour is to come out as 0,0,0,255.
    uint32_t button = scene
                          .new_button(app, uint16_t(tab), 0, 0, 50, 30, 4, 7, "ok.tga", "OK", {},
                                      {10, 20, 30, 40})
                          .value;
    // A hidden widget keeps its line; just the word "shown" becomes "hidden".
    ASSERT_EQ(scene.set_visibility(app, button, 0), reply_ok());
    // Width and height 0 take the picture's own size, so the dump says 3x3.
    uint32_t picture = scene.new_picture(app, uint16_t(tab), 1, 1, 0, 0, "p.tga").value;
    uint32_t block = scene.new_sharemem(app, 2, 2, 0, path).value;
    // Here 0 by 0 takes the size of the block, 2x2.
    uint32_t drawable = scene.new_drawable(app, uint16_t(tab), 0, 0, 0, 0, block, 0, 0).value;
    uint32_t area = scene.new_color_area(app, uint16_t(tab), 0, 0, 4, 4, 0, 0, {5, 5, 5, 5}).value;
    uint32_t timer = scene.create_timer(app, 3, 500, 1).value;
    std::string bus = "music";
    // Port 40 appears in hexadecimal, as 0x28.
    ASSERT_EQ(scene.register_bus(app, &bus, 40), reply_ok());
    ASSERT_EQ(scene.subscribe_to_bus(manager, &bus), reply_ok());
    ASSERT_EQ(scene.repaint_screen(app), reply_ok());
    // The closed client is still listed, with "closing" at the end of its line, and so are the
    // objects it owns.
    ASSERT_EQ(scene.close_client(manager, app), reply_ok());

    // The longest result, such as 0x80000001, is 10 characters and fits the buffer with its
    // terminator.
    auto hex = [](uint32_t v) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "0x%X", v);
        return std::string(buffer);
    };
    // Uids returned by the scene are inserted through hex(), so the text doesn't depend on how
    // they are numbered.
    std::string expected =
        "screen 320x240 manager 1 foreground 1 repaints 1\n"
        "window 0 0,0 320x200 shown clients 2\n"
        "window 1 0,200 320x40 hidden clients 1\n"
        "client 1 \"zuvo_manager\" kind 1 window 1 visible-tab 0x0\n"
        "client 2 \"say \\\"hi\\\"\\\\\\x0A\\xFF\xC3\xA9\" kind 0 window 0 visible-tab " +
        hex(tab) +
        " closing\n"
        "tab " +
        hex(tab) +
        " owner 2 offset 0,0 bg 1,2,3,4 margins 1,2,3,4 size 0,0,0,0,0\n"
        "  widget " +
        hex(label) +
        " label 5,-6 100x20 flags 0x200 port 0x80000001 shown"
        " text \"Hello\" fg 9,8,7,255\n"
        "  widget " +
        hex(button) +
        " button 0,0 50x30 flags 0x4 port 0x7 hidden"
        " picture \"ok.tga\" text \"OK\" fg 0,0,0,255 color 10,20,30,40\n"
        "  widget " +
        hex(picture) +
        " picture 1,1 3x3 flags 0x0 port 0x0 shown picture \"p.tga\"\n"
        "  widget " +
        hex(drawable) + " drawable 0,0 2x2 flags 0x0 port 0x0 shown sharemem " + hex(block) +
        "\n"
        "  widget " +
        hex(area) +
        " color-area 0,0 4x4 flags 0x0 port 0x0 shown color 5,5,5,5\n"
        "sharemem " +
        hex(block) + " owner 2 2x2 \"" + path +
        "\"\n"
        "timer " +
        hex(timer) +
        " owner 2 interval 500 value 3 repeat\n"
        "bus \"music\" owner 2 port 0x28 subscribers 1\n";
    // Comparing the whole text also fixes the order of the lines, with widgets under their tab in
    // order of creation. EXPECT lets a mismatch still reach the unlink.
    EXPECT_EQ(scene.dump(), expected);
    ::unlink(path.c_str());
}

} // namespace
} // namespace sim

// The main screen, the client bookkeeping and the shutdown dialog, driven
// in-process against the scripted display server.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "display_fixture.hpp"

namespace manager_test {
namespace {

using Screen = Display;

TEST_F(Screen, StartupRequestsAtEachScreenSize)
{
    struct size_case {
        uint16_t width, height;
        const char *button, *shutdown; // "x y" of the one application and of shutdown
    };
    const size_case cases[] = {
        {320, 240, "6 4", "262 184"},
        {240, 320, "4 6", "184 262"},
        {640, 480, "3 4", "583 424"},
    };
    m_folder.app("player.app", "player", "player.tga");
    for (const size_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        start(c.width, c.height);
        const std::string w = std::to_string(c.width), h = std::to_string(c.height);
        const std::string t = tab(0);
        const std::vector<std::string> expected = {
            "define_windows 2 0 0 " + w + " " + h + " 1 0 0 " + w + " " + h + " 0",
            "set_client_window 5 1",
            "new_tab",
            "new_color_area " + t + " 0 0 " + w + " " + h + " 2 20 63 63 63 192",
            "new_button " + t + " " + c.button +
                " 52 52 4 10 'player.tga' '' 255 255 255 15 15 15 192",
            "new_button " + t + " " + c.shutdown +
                " 52 52 4 12 'shutdown.tga' '' 255 255 255 15 15 15 192",
            "set_tab_offset " + t + " " + neg(c.width) + " 0 0 0",
            "set_visible_tab " + t + " 0 0",
            "set_tab_offset " + t + " 0 0 11 80",
            "set_window_visibility 1 1",
            "repaint_screen",
        };
        EXPECT_EQ(new_requests(), expected);
        EXPECT_EQ(visible, 1);
        EXPECT_EQ(current_tab, m_server->created(ZUVO_REQUEST_NEW_TAB, 0));
        EXPECT_EQ(app_named("player")->button, m_server->created(ZUVO_REQUEST_NEW_BUTTON, 0));
        stop();
        m_seen = 0;
    }
}

// Buttons fill the grid row by row in catalogue order; the shutdown button
// always takes the bottom right cell, so a catalogue larger than the screen
// leaves the applications beyond it out (with a message) rather than push
// the shutdown button off the screen, where nobody could press it.
TEST_F(Screen, GridPositions)
{
    struct grid_case {
        uint16_t width, height;
        unsigned apps;
        std::vector<int> columns, rows; // the cell origins the Parts list
        std::string shutdown;
        unsigned left_out;
    };
    std::vector<int> wide_columns, wide_rows;
    for (int c = 0; c < 11; ++c)
        wide_columns.push_back(3 + 58 * c);
    for (int r = 0; r < 8; ++r)
        wide_rows.push_back(4 + 60 * r);
    const grid_case cases[] = {
        {320, 240, 19, {6, 70, 134, 198, 262}, {4, 64, 124, 184}, "262 184", 0},
        {240, 320, 0, {4, 64, 124, 184}, {6, 70, 134, 198, 262}, "184 262", 0},
        {240, 320, 19, {4, 64, 124, 184}, {6, 70, 134, 198, 262}, "184 262", 0},
        {640, 480, 12, wide_columns, wide_rows, "583 424", 0},
    };
    for (const grid_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.apps) + " applications");
        std::filesystem::remove_all("programs");
        std::filesystem::create_directory("programs");
        for (unsigned k = 0; k < c.apps; ++k)
            m_folder.app("a" + std::to_string(k) + ".app", "p" + std::to_string(k),
                         "i" + std::to_string(k) + ".tga");
        ::testing::internal::CaptureStdout();
        start(c.width, c.height);
        const std::string output = ::testing::internal::GetCapturedStdout();
        const std::string message =
            "Main screen full, applications left out: " + std::to_string(c.left_out) + "\n";
        EXPECT_EQ(output, c.left_out ? message : "");
        const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
        ASSERT_EQ(buttons.size(), c.apps - c.left_out + 1);
        unsigned k = 0;
        for (wirelet_list_node *node = app_list.first; node; node = node->next, ++k) {
            const auto *app = static_cast<manager_app *>(node->data);
            if (k + 1 >= buttons.size()) {
                EXPECT_EQ(app->button, 0u) << "button " << k;
                continue;
            }
            const unsigned cols = static_cast<unsigned>(c.columns.size());
            EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[k], "x"),
                      static_cast<uint32_t>(c.columns[k % cols]))
                << k;
            EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[k], "y"),
                      static_cast<uint32_t>(c.rows[k / cols]))
                << k;
            EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[k], "picture"), app->icon);
        }
        const request &last = buttons.back();
        EXPECT_EQ(std::to_string(number_of<ZUVO_REQUEST_NEW_BUTTON>(last, "x")) + " " +
                      std::to_string(number_of<ZUVO_REQUEST_NEW_BUTTON>(last, "y")),
                  c.shutdown);
        EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(last, "picture"), "shutdown.tga");
        stop();
    }
}

// A catalogue larger than the screen's cells is shown in pages of one tab:
// every application on exactly one page, in catalogue order, each button
// whole on the screen and in a cell of its own; the shutdown and next
// buttons on every page, the previous one on all but the first.
TEST_F(Screen, ACatalogueLargerThanTheScreenIsShownInPages)
{
    struct page_case {
        uint16_t width, height;
        unsigned apps, pages;
    };
    const page_case cases[] = {
        {320, 240, 20, 2}, {320, 240, 30, 2}, {320, 240, 100, 6}, {240, 320, 21, 2}};
    for (const page_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.apps) + " applications");
        std::filesystem::remove_all("programs");
        std::filesystem::create_directory("programs");
        for (unsigned k = 0; k < c.apps; ++k)
            m_folder.app("a" + std::to_string(1000 + k) + ".app", "p" + std::to_string(k),
                         "i" + std::to_string(k) + ".tga");
        ::testing::internal::CaptureStdout();
        start(c.width, c.height);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

        // Every button as made, shown unless a visibility request hid it.
        struct shown_button {
            std::string picture;
            uint32_t x, y;
            bool visible = true;
        };
        std::map<uint32_t, shown_button> buttons;
        size_t read = 0;
        auto follow = [&] {
            const std::vector<request> all = m_server->requests();
            int made = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                const request &r = all[i];
                if (r.code == ZUVO_REQUEST_NEW_BUTTON) {
                    uint32_t uid = m_server->created(ZUVO_REQUEST_NEW_BUTTON, made++);
                    if (i >= read)
                        buttons[uid] = {text_of<ZUVO_REQUEST_NEW_BUTTON>(r, "picture"),
                                        number_of<ZUVO_REQUEST_NEW_BUTTON>(r, "x"),
                                        number_of<ZUVO_REQUEST_NEW_BUTTON>(r, "y")};
                } else if (r.code == ZUVO_REQUEST_SET_VISIBILITY && i >= read) {
                    buttons[number_of<ZUVO_REQUEST_SET_VISIBILITY>(r, "widget")].visible =
                        number_of<ZUVO_REQUEST_SET_VISIBILITY>(r, "visible") != 0;
                }
            }
            read = all.size();
        };
        auto shown = [&](const std::string &picture) {
            std::vector<const shown_button *> found;
            for (const auto &[uid, b] : buttons)
                if (b.visible && b.picture == picture)
                    found.push_back(&b);
            return found;
        };
        follow();
        ASSERT_EQ(buttons.size(), c.apps + 3);

        std::vector<std::string> seen; // icons, page after page
        for (unsigned page = 0; page < c.pages; ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            std::set<std::pair<uint32_t, uint32_t>> cells;
            std::vector<std::pair<uint32_t, std::string>> icons; // by uid: creation order
            for (const auto &[uid, b] : buttons) {
                if (!b.visible)
                    continue;
                EXPECT_LE(b.x + 52, c.width) << b.picture;
                EXPECT_LE(b.y + 52, c.height) << b.picture;
                EXPECT_TRUE(cells.insert({b.x, b.y}).second) << b.picture << " shares a cell";
                if (b.picture[0] == 'i')
                    icons.push_back({uid, b.picture});
            }
            for (const auto &icon : icons)
                seen.push_back(icon.second);
            ASSERT_EQ(shown("shutdown.tga").size(), 1u);
            // In the bottom right cell.
            EXPECT_GE(shown("shutdown.tga")[0]->x + 2 * 52, c.width);
            EXPECT_GE(shown("shutdown.tga")[0]->y + 2 * 52, c.height);
            EXPECT_EQ(shown("arrow_right.tga").size(), 1u);
            EXPECT_EQ(shown("arrow_left.tga").size(), page > 0 ? 1u : 0u);
            press(0, manager_port_next_page);
            follow();
        }
        // Each application once, in catalogue order; and next past the last
        // page came back to the first.
        std::vector<std::string> expected;
        for (wirelet_list_node *node = app_list.first; node; node = node->next)
            expected.push_back(static_cast<manager_app *>(node->data)->icon);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(main_page, 0u);
        EXPECT_EQ(shown("arrow_left.tga").size(), 0u);

        // Previous from the first page goes round to the last; the tab stays.
        const size_t tabs = m_server->requests_of(ZUVO_REQUEST_NEW_TAB).size();
        press(0, manager_port_previous_page);
        EXPECT_EQ(main_page, c.pages - 1);
        EXPECT_EQ(m_server->requests_of(ZUVO_REQUEST_NEW_TAB).size(), tabs);
        stop();
    }
}

// The page shown after an application ends is the one that holds it.
TEST_F(Screen, AnEndedApplicationsPageIsShown)
{
    for (unsigned k = 0; k < 30; ++k)
        m_folder.app("a" + std::to_string(1000 + k) + ".app", "p" + std::to_string(k),
                     "i" + std::to_string(k) + ".tga");
    start(320, 240);
    slide_ended();
    // The 21st of the catalogue, on the second page: the first holds 18.
    wirelet_list_node *node = app_list.first;
    for (int k = 0; k < 20 && node; ++k)
        node = node->next;
    ASSERT_NE(node, nullptr);
    manager_app *app = static_cast<manager_app *>(node->data);
    announce(40, app->program);
    ASSERT_EQ(visible, 0);
    slide_ended();
    gone(40, false);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(main_page, 1u);
    // Its button is among those shown by the rebuild.
    bool hidden = false;
    for (const request &r : m_server->requests_of(ZUVO_REQUEST_SET_VISIBILITY))
        if (number_of<ZUVO_REQUEST_SET_VISIBILITY>(r, "widget") == app->button)
            hidden = number_of<ZUVO_REQUEST_SET_VISIBILITY>(r, "visible") == 0;
    EXPECT_FALSE(hidden);
}

// A screen smaller than one cell has no grid to speak of; the manager still
// builds its screen with the shutdown button instead of dividing by zero.
TEST_F(Screen, ScreenSmallerThanACellStillBuilds)
{
    start(40, 30);
    const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[0], "picture"), "shutdown.tga");
    EXPECT_EQ(visible, 1);
}

class MissingIcon : public Display {
protected:
    // The application's first button, and again the one of the second build.
    void prepare(scripted_server &server) override
    {
        server.on(ZUVO_REQUEST_NEW_BUTTON).nth(0).reply_error(ERROR_CANT_LOAD_PICTURE);
        server.on(ZUVO_REQUEST_NEW_BUTTON).nth(3).reply_error(ERROR_CANT_LOAD_PICTURE);
    }
};

TEST_F(MissingIcon, MessageOncePerBuildThenNoIcon)
{
    m_folder.app("player.app", "player", "gone.tga");
    ::testing::internal::CaptureStdout();
    start(320, 240);
    std::string output = ::testing::internal::GetCapturedStdout();
    const std::string message = "Can't locate picture gone.tga\n";
    EXPECT_NE(output.find(message), std::string::npos) << output;
    EXPECT_EQ(output.find(message), output.rfind(message)) << output;

    const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[0], "picture"), "gone.tga");
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[1], "picture"), "noicon.tga");
    // The retry keeps everything but the picture.
    std::vector<zuvo::testing::value> retried = buttons[1].values;
    constexpr size_t picture = zuvo::server::request_index<ZUVO_REQUEST_NEW_BUTTON>("picture");
    retried[picture] = buttons[0].values[picture];
    EXPECT_EQ(retried, buttons[0].values);
    EXPECT_EQ(app_named("player")->button, m_server->created(ZUVO_REQUEST_NEW_BUTTON, 0));

    // A rebuild tries the icon again and prints the message again, once.
    ::testing::internal::CaptureStdout();
    touch();
    output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find(message), output.rfind(message)) << output;
    EXPECT_NE(output.find(message), std::string::npos) << output;
}

// A touch while the screen is up slides it out when an application runs and
// rebuilds it in place when none does; a touch while it is sliding out or
// gone builds a fresh tab and slides it in.
TEST_F(Screen, TouchEventsInEachState)
{
    m_folder.app("player.app", "player", "player.tga");
    start(320, 240);
    new_requests();

    // Shown, nothing runs: rebuilt in place, stays shown.
    touch();
    std::string t0 = tab(0), t1 = tab(1);
    std::vector<std::string> in_place = new_requests();
    ASSERT_GE(in_place.size(), 5u);
    EXPECT_EQ(in_place.front(), "new_tab");
    const std::vector<std::string> in_place_tail(in_place.end() - 4, in_place.end());
    EXPECT_EQ(in_place_tail, (std::vector<std::string>{
                                 "set_visible_tab " + t1 + " 0 0", "destroy_tab " + t0 + " 0",
                                 "set_window_visibility 1 1", "repaint_screen"}));
    EXPECT_EQ(visible, 1);

    // An announced client of the catalogue slides the screen out.
    announce(40, "player");
    EXPECT_EQ(new_requests(),
              (std::vector<std::string>{"set_fg_app 40",
                                        "set_tab_offset " + t1 + " " + neg(320) + " 0 11 80",
                                        "repaint_screen"}));
    EXPECT_EQ(visible, 0);

    // Sliding out, the notice not yet in: a touch brings a fresh tab in, with
    // the running colour on the application's button.
    touch();
    std::string t2 = tab(2);
    std::vector<std::string> slide_in = new_requests();
    ASSERT_GE(slide_in.size(), 4u);
    EXPECT_EQ(slide_in[2],
              "new_button " + t2 + " 6 4 52 52 4 10 'player.tga' '' 255 255 255 0 192 192 255");
    const std::vector<std::string> slide_in_tail(slide_in.end() - 5, slide_in.end());
    EXPECT_EQ(slide_in_tail,
              (std::vector<std::string>{"set_tab_offset " + t2 + " " + neg(320) + " 0 0 0",
                                        "set_visible_tab " + t2 + " 0 0",
                                        "set_tab_offset " + t2 + " 0 0 11 80",
                                        "set_window_visibility 1 1", "repaint_screen"}));
    EXPECT_EQ(visible, 1);

    // Shown with an application running: the touch slides it out, and the end
    // of the slide destroys the tab and hides window 1.
    touch();
    EXPECT_EQ(new_requests(),
              (std::vector<std::string>{"set_tab_offset " + t2 + " " + neg(320) + " 0 11 80"}));
    EXPECT_EQ(visible, 0);
    slide_ended();
    EXPECT_EQ(new_requests(),
              (std::vector<std::string>{"destroy_tab " + t2 + " 0", "set_window_visibility 1 0",
                                        "repaint_screen"}));

    // Gone: a touch builds and slides in a fresh tab.
    touch();
    std::vector<std::string> again = new_requests();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front(), "new_tab");
    EXPECT_EQ(again[again.size() - 3], "set_tab_offset " + tab(3) + " 0 0 11 80");
    EXPECT_EQ(visible, 1);

    // The end of a slide-in changes nothing.
    slide_ended();
    EXPECT_TRUE(new_requests().empty());
}

TEST_F(Screen, AnnouncedClientsLinkByName)
{
    m_folder.app("player.app", "player", "player.tga");
    start(320, 240);
    new_requests();
    manager_app *player = app_named("player");
    ASSERT_NE(player, nullptr);

    // Not in the catalogue: tracked and brought to the front, but the main
    // screen stays (it is rebuilt in place, since nothing of the catalogue runs).
    announce(30, "clock");
    std::vector<std::string> unlinked = new_requests();
    ASSERT_FALSE(unlinked.empty());
    EXPECT_EQ(unlinked.front(), "set_fg_app 30");
    EXPECT_EQ(unlinked.back(), "repaint_screen");
    EXPECT_EQ(visible, 1);
    ASSERT_NE(running_list.first, nullptr);
    auto *clock = static_cast<manager_running *>(running_list.first->data);
    EXPECT_EQ(clock->client, 30u);
    EXPECT_STREQ(clock->name, "clock");
    EXPECT_EQ(clock->app, nullptr);

    // Names are compared exactly: case matters.
    announce(31, "Player");
    EXPECT_EQ(player->running, nullptr);

    // Two clients of one program: the newer holds the link.
    announce(41, "player");
    announce(42, "player");
    ASSERT_NE(player->running, nullptr);
    EXPECT_EQ(player->running->client, 42u);
    EXPECT_EQ(visible, 0);
    new_requests();

    // Pressing the button of a running application raises its client.
    press(player->button, manager_port_launch);
    EXPECT_EQ(new_requests(), (std::vector<std::string>{"set_fg_app 42", "repaint_screen"}));

    // The end of either client clears the link, so the next press would start
    // another instance although one still runs.
    gone(41, false);
    EXPECT_EQ(player->running, nullptr);
    size_t count = 0;
    for (wirelet_list_node *node = running_list.first; node; node = node->next)
        ++count;
    EXPECT_EQ(count, 3u);
}

TEST_F(Screen, ClientEndsRaiseTheOldestAndBringTheScreenBack)
{
    m_folder.app("player.app", "player", "player.tga");
    start(320, 240);
    announce(30, "clock");
    announce(41, "player");
    ASSERT_EQ(visible, 0);
    slide_ended();
    new_requests();

    // The last catalogue application ends with the flag set: the oldest client
    // left comes to the front and the main screen slides back in.
    gone(41, true);
    std::vector<std::string> back = new_requests();
    ASSERT_GE(back.size(), 3u);
    EXPECT_EQ(back[0], "set_fg_app 30");
    EXPECT_EQ(back[1], "repaint_screen");
    EXPECT_EQ(back[2], "new_tab");
    EXPECT_EQ(visible, 1);

    // An unknown uid removes nothing, and the rest still happens.
    gone(77, true);
    std::vector<std::string> unknown = new_requests();
    ASSERT_GE(unknown.size(), 3u);
    EXPECT_EQ(unknown[0], "set_fg_app 30");
    EXPECT_EQ(unknown[1], "repaint_screen");
    EXPECT_EQ(unknown[2], "new_tab");
    ASSERT_NE(running_list.first, nullptr);
    EXPECT_EQ(running_list.first->next, nullptr);

    // Without the flag nobody is raised; the shown screen is rebuilt.
    gone(30, false);
    std::vector<std::string> last = new_requests();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last[0], "new_tab");
    EXPECT_EQ(running_list.first, nullptr);
}

// A press whose uid matches no application, and a malformed one, change nothing.
TEST_F(Screen, PressesThatMatchNothing)
{
    m_folder.app("player.app", "player", "player.tga");
    start(320, 240);
    new_requests();
    press(0x1000FFFF, manager_port_launch);
    m_server->send(manager_port_launch, 0, {string_value("not a widget event")});
    settle();
    EXPECT_TRUE(new_requests().empty());
}

class Shutdown : public Display {
protected:
    // The dialog's own repaint comes right before its wait for a press.
    void choose_on_dialog(scripted_server &server, int repaint_index, int button_from_last)
    {
        server.on(ZUVO_REQUEST_REPAINT_SCREEN)
            .nth(repaint_index)
            .then([button_from_last](zuvo::testing::session &s, const request &) {
                s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, -1 - button_from_last), 0x80000003);
            });
    }
    uint32_t shutdown_button() const
    {
        const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
        return m_server->created(ZUVO_REQUEST_NEW_BUTTON, static_cast<int>(buttons.size()) - 1);
    }
};

TEST_F(Shutdown, CancelLeavesEverythingAndShowsTheMainTab)
{
    start(320, 240);
    const std::string t = tab(0);
    choose_on_dialog(*m_server, 1, 1); // Cancel, the first of two buttons
    new_requests();
    press(shutdown_button(), manager_port_shutdown);

    std::vector<std::string> seen = new_requests();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "define_windows 2 0 0 320 240 1 0 0 320 240 1");
    const std::vector<std::string> tail(seen.end() - 3, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"set_visible_tab " + t + " 0 0", "repaint_screen",
                                              "define_windows 2 0 0 320 240 1 0 0 320 240 1"}));
    // The dialog's own texts and buttons.
    const std::vector<request> labels = m_server->requests_of(ZUVO_REQUEST_NEW_LABEL);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_LABEL>(labels[0], "text"), "Choose action");
    EXPECT_EQ(number_of<ZUVO_REQUEST_NEW_LABEL>(labels[0], "flags"), 0xB00u);
    const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[1], "picture"), "cancel.tga");
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[2], "picture"), "turnoff.tga");
    EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[2], "text"), "Shutdown");

    EXPECT_EQ(global_exit, 0);
    EXPECT_EQ(m_record->queue->running, 0) << "only the test's stop message ended the loop";
}

TEST_F(Shutdown, WithClientsClosesEachAndEndsAfterTheLast)
{
    m_folder.app("player.app", "player", "player.tga");
    start(320, 240);
    announce(30, "clock");
    announce(41, "player");
    slide_ended();
    // Two clients gone since the start-up's one repaint, and one each per
    // announcement, slide end: count the repaints the dialog follows.
    const int repaints =
        static_cast<int>(m_server->requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size());
    choose_on_dialog(*m_server, repaints, 0); // Shutdown, the second button
    new_requests();
    press(shutdown_button(), manager_port_shutdown);
    EXPECT_EQ(global_exit, 1);

    std::vector<std::string> seen = new_requests();
    ASSERT_GE(seen.size(), 2u);
    // Window 1 comes back hidden: the main screen had slid out.
    EXPECT_EQ(seen[seen.size() - 3], "define_windows 2 0 0 320 240 1 0 0 320 240 0");
    EXPECT_EQ(seen[seen.size() - 2], "close_client 30");
    EXPECT_EQ(seen[seen.size() - 1], "close_client 41");

    // Once shutting down, the screen is left alone while clients end; the
    // loop ends with the last of them.
    m_server->send_event(zuvo::server::destroyed_client_event(30, 1, 0));
    m_server->send_event(zuvo::server::destroyed_client_event(41, 1, 0));
    wirelet_run_loop(m_record->queue); // ends by itself, no stop message
    EXPECT_TRUE(new_requests().empty());
    EXPECT_EQ(running_list.first, nullptr);
}

TEST_F(Shutdown, WithoutClientsEndsTheLoopAtOnce)
{
    start(320, 240);
    choose_on_dialog(*m_server, 1, 0);
    m_server->press(shutdown_button(), manager_port_shutdown);
    wirelet_run_loop(m_record->queue); // no stop message: the shutdown ends it
    EXPECT_EQ(global_exit, 1);
    EXPECT_TRUE(m_server->requests_of(ZUVO_REQUEST_CLOSE_CLIENT).empty());
}

// ZUVO_SR_EXIT while the dialog waits cuts it short, which counts as the
// shutdown choice.
TEST_F(Shutdown, DialogCutShortCountsAsShutdown)
{
    start(320, 240);
    announce(30, "clock");
    m_server->on(ZUVO_REQUEST_REPAINT_SCREEN)
        .nth(static_cast<int>(m_server->requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size()))
        .then([](zuvo::testing::session &s, const request &) { s.send_exit(); });
    m_server->press(shutdown_button(), manager_port_shutdown);
    wirelet_run_loop(m_record->queue);
    EXPECT_EQ(global_exit, 1);
    const std::vector<request> closes = m_server->requests_of(ZUVO_REQUEST_CLOSE_CLIENT);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(number_of<ZUVO_REQUEST_CLOSE_CLIENT>(closes[0], "client_uid"), 30u);
}

} // namespace
} // namespace manager_test

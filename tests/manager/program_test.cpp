// The real zuvo_manager run as a child process against the scripted display
// server: launching, the end of the process on each path, reaping.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "scripted_server.hpp"
#include "temp_folder.hpp"

namespace {

using zuvo::testing::byte_value;
using zuvo::testing::long_value;
using zuvo::testing::request;
using zuvo::testing::scripted_server;
using zuvo::testing::startup_options;
using zuvo::testing::string_value;

constexpr uint32_t k_dialog_port = 0x80000003;

std::string wire_values(const request &r)
{
    std::string text;
    for (const auto &v : r.values)
        text += (text.empty() ? "" : " ") + (v.type == zuvo::server::value_type::string
                                                 ? "'" + v.bytes + "'"
                                                 : std::to_string(v.number));
    return text;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.ok()); }

    void start_server()
    {
        startup_options options;
        options.width = 320;
        options.height = 240;
        m_server = std::make_unique<scripted_server>(options);
    }

    // Starts the manager and waits for the end of its start-up.
    void start_manager()
    {
        ASSERT_TRUE(m_manager.start(m_folder.path(), output_path()));
        ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_REPAINT_SCREEN, 1, std::chrono::seconds(30)))
            << read_file(output_path());
    }

    std::string output_path() const { return m_folder.path() + "/output"; }
    std::string marker_path() const { return m_folder.path() + "/marker"; }

    // A program of the catalogue: a script that leaves a line in the marker.
    void script_app(const std::string &name, const std::string &body)
    {
        m_folder.app(name + ".app", name, name + ".tga");
        m_folder.write("programs/" + name, "#!/bin/sh\n" + body + "\n", true);
    }

    size_t marker_lines() const
    {
        const std::string text = read_file(marker_path());
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    uint32_t button(int index) const { return m_server->created(ZUVO_REQUEST_NEW_BUTTON, index); }

    // The dialog's repaint is the last request before it waits for a press.
    void choose_in_dialog(int button_from_last)
    {
        const size_t repaints = m_server->requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size();
        m_server->on(ZUVO_REQUEST_REPAINT_SCREEN)
            .nth(static_cast<int>(repaints))
            .then([button_from_last](zuvo::testing::session &s, const request &) {
                s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, -1 - button_from_last), k_dialog_port);
            });
    }

    temp_folder m_folder;
    std::unique_ptr<scripted_server> m_server;
    manager_process m_manager;
};

TEST_F(Program, PressLaunchesARealChildAndTheScreenWaits)
{
    script_app("player", "echo \"$0\" >> marker");
    start_server();
    start_manager();
    const size_t before = m_server->requests().size();

    m_server->press(button(0), 10);
    ASSERT_TRUE(eventually([&] { return marker_lines() == 1; }));
    // The child runs the program by its full path, from the working folder.
    EXPECT_EQ(read_file(marker_path()), m_folder.path() + "/programs/player\n");
    // Nothing changes on the screen until the client is announced.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_server->requests().size(), before);
    EXPECT_TRUE(m_manager.running());
}

// A catalogue of 30 on a 320 x 240 screen holds two pages: an application
// of the second, pressed once its page is shown, starts its own program.
TEST_F(Program, AnApplicationOfTheSecondPageStartsItsProgram)
{
    for (int k = 0; k < 30; ++k)
        script_app("app" + std::to_string(k), "echo \"$0\" >> marker");
    start_server();
    start_manager();
    // The picture of each button by its uid, and the next page's button.
    std::map<uint32_t, std::string> pictures;
    uint32_t next = 0;
    const std::vector<request> made = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string picture =
            zuvo::server::text_of<ZUVO_REQUEST_NEW_BUTTON>(made[i], "picture");
        pictures[button(static_cast<int>(i))] = picture;
        if (picture == "arrow_right.tga")
            next = button(static_cast<int>(i));
    }
    ASSERT_NE(next, 0u);
    const size_t repaints = m_server->requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size();
    const size_t shown_before = m_server->requests_of(ZUVO_REQUEST_SET_VISIBILITY).size();
    m_server->press(next, 13);
    ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_REPAINT_SCREEN, repaints + 1));
    // The first button that the page turn showed.
    uint32_t chosen = 0;
    const std::vector<request> shown = m_server->requests_of(ZUVO_REQUEST_SET_VISIBILITY);
    for (size_t i = shown_before; i < shown.size() && chosen == 0; ++i)
        if (zuvo::server::number_of<ZUVO_REQUEST_SET_VISIBILITY>(shown[i], "visible") != 0)
            chosen = zuvo::server::number_of<ZUVO_REQUEST_SET_VISIBILITY>(shown[i], "widget");
    ASSERT_NE(chosen, 0u);
    std::string name = pictures[chosen];
    ASSERT_GT(name.size(), 4u);
    name.resize(name.size() - 4); // without ".tga"
    m_server->press(chosen, 10);
    ASSERT_TRUE(eventually([&] { return marker_lines() == 1; }));
    EXPECT_EQ(read_file(marker_path()), m_folder.path() + "/programs/" + name + "\n");
}

// Clients that come and go faster than the manager answers (another
// user's churn: connect, hello, hang up) leave it running and its screen
// working: the notices of clients already gone cost it nothing.
TEST_F(Program, ChurnOfClientsLeavesTheManagerRunning)
{
    script_app("player", "echo \"$0\" >> marker");
    start_server();
    start_manager();
    // About 14,000 a second for two seconds, in bursts of 140.
    for (uint32_t burst = 0; burst < 200; ++burst) {
        m_server->run_on_server([burst](zuvo::testing::session &s) {
            for (uint32_t i = 0; i < 140; ++i) {
                const uint32_t uid = 1000 + burst * 140 + i;
                s.send_event(ZUVO_SR_NEW_CLIENT, {long_value(uid), string_value("churn")});
                s.send_event(ZUVO_SR_DESTROYED_CLIENT,
                             {long_value(uid), byte_value(1), byte_value(0)});
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once the flood is handled (the manager has fallen quiet), a press
    // still launches the application.
    size_t seen = 0;
    ASSERT_TRUE(eventually(
        [&] {
            size_t now = m_server->requests().size();
            bool quiet = now == seen;
            seen = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return quiet || !m_manager.running();
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(m_manager.running()) << read_file(output_path());
    // The application's button on the screen built last.
    const std::vector<request> made = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    int latest = -1;
    for (size_t i = 0; i < made.size(); ++i)
        if (zuvo::server::text_of<ZUVO_REQUEST_NEW_BUTTON>(made[i], "picture") == "player.tga")
            latest = static_cast<int>(i);
    ASSERT_GE(latest, 0);
    m_server->press(button(latest), 10);
    ASSERT_TRUE(eventually([&] { return marker_lines() == 1; }));
    EXPECT_TRUE(m_manager.running());
}

TEST_F(Program, ServerHangUpEndsWithStatusZero)
{
    start_server();
    start_manager();
    m_server.reset();
    EXPECT_EQ(m_manager.wait_exit(), std::optional<int>(0));
}

TEST_F(Program, NoServerPrintsTheMessageAndEndsWith255)
{
    // Holding the servers' lock keeps every scripted server off the socket
    // path while the manager looks for one.
    std::optional<int> status;
    {
        zuvo::testing::queue_lock lock;
        ASSERT_TRUE(lock.ok());
        unlink("/tmp/zuvo_queue");
        ASSERT_TRUE(m_manager.start(m_folder.path(), output_path()));
        status = m_manager.wait_exit();
    }
    EXPECT_EQ(status, std::optional<int>(255));
    const std::string output = read_file(output_path());
    EXPECT_NE(output.find("Can't init system. Aborting.\n"), std::string::npos) << output;
}

TEST_F(Program, ShutdownWithoutClientsEndsAtOnce)
{
    start_server();
    start_manager();
    choose_in_dialog(0);
    m_server->press(button(-1), 12);
    EXPECT_EQ(m_manager.wait_exit(), std::optional<int>(0));
    EXPECT_TRUE(m_server->requests_of(ZUVO_REQUEST_CLOSE_CLIENT).empty());
}

TEST_F(Program, ShutdownWithClientsEndsAfterTheLast)
{
    start_server();
    start_manager();
    for (uint32_t client : {21u, 22u})
        m_server->send_event(zuvo::server::new_client_event(client, "clock"));
    ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_SET_FG_APP, 2));
    ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_REPAINT_SCREEN, 5));
    choose_in_dialog(0);
    m_server->press(button(-1), 12);
    ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_CLOSE_CLIENT, 2));
    const std::vector<request> closes = m_server->requests_of(ZUVO_REQUEST_CLOSE_CLIENT);
    EXPECT_EQ(number_of<ZUVO_REQUEST_CLOSE_CLIENT>(closes[0], "client_uid"), 21u);
    EXPECT_EQ(number_of<ZUVO_REQUEST_CLOSE_CLIENT>(closes[1], "client_uid"), 22u);

    m_server->send_event(zuvo::server::destroyed_client_event(21, 1, 0));
    EXPECT_FALSE(m_manager.wait_exit(std::chrono::milliseconds(200))) << "one client is left";
    m_server->send_event(zuvo::server::destroyed_client_event(22, 1, 0));
    EXPECT_EQ(m_manager.wait_exit(), std::optional<int>(0));
}

TEST_F(Program, ExitEventEndsTheLoopWithStatusZero)
{
    start_server();
    start_manager();
    m_server->send_event(zuvo::server::exit_event());
    EXPECT_EQ(m_manager.wait_exit(), std::optional<int>(0));
}

// Every press of "blink" starts a child that ends at once, and every press
// of "stay", whose client runs, raises it with requests; the SIGCHLD storm
// must leave no zombie behind and must not damage any of those requests.
TEST_F(Program, ManyShortLivedChildrenLeaveNoZombie)
{
    script_app("blink", "echo x >> marker");
    script_app("stay", "exit 0");
    start_server();
    start_manager();
    uint32_t blink = 0, stay = 0;
    const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[i], "picture") == "blink.tga")
            blink = button(static_cast<int>(i));
        if (text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[i], "picture") == "stay.tga")
            stay = button(static_cast<int>(i));
    }
    ASSERT_TRUE(blink && stay);
    // With a catalogue application running the screen slides away and keeps
    // its buttons: no rebuild changes their uids while the presses come in.
    m_server->send_event(zuvo::server::new_client_event(50, "stay"));
    ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_SET_WINDOW_VISIBILITY, 2));

    constexpr size_t k_launches = 40;
    const size_t raises_before = m_server->requests_of(ZUVO_REQUEST_SET_FG_APP).size();
    for (size_t i = 0; i < k_launches; ++i) {
        m_server->press(blink, 10);
        m_server->press(stay, 10);
    }
    ASSERT_TRUE(eventually([&] { return marker_lines() == k_launches; }, std::chrono::seconds(40)))
        << marker_lines() << " launches seen";
    ASSERT_TRUE(m_server->wait_for(ZUVO_REQUEST_SET_FG_APP, raises_before + k_launches));
    EXPECT_TRUE(eventually([&] { return m_manager.zombie_children() == 0; }));
    EXPECT_TRUE(m_manager.running());
    const std::vector<request> raises = m_server->requests_of(ZUVO_REQUEST_SET_FG_APP);
    EXPECT_EQ(raises.size(), raises_before + k_launches);
    for (const request &r : raises)
        EXPECT_EQ(wire_values(r), "50");
    for (const request &r : m_server->requests())
        EXPECT_TRUE(r.well_formed) << zuvo::server::request_name(r.code);
}

} // namespace

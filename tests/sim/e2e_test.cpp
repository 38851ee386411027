// zuvo_sim as a child process, served to real clients of the client
// library in this process, and driven through its control socket, its
// pointer FIFO and qvfb_send.
#include <filesystem>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit.hpp"
#include "scene.hpp"
#include "server.hpp"
#include "wirelet.h"
#include "zuvo.h"

namespace {

using namespace std::chrono_literals;

// Starts a fresh zuvo_sim for each test, joins it with one or more test_client objects and checks
// the outcome from both sides. What the server holds is read through the control socket as a text
// dump, a screenshot or an answer line; what a client receives is collected by callbacks in its
// seen_events. Those callbacks run while the client's loop runs, so a test has to call pump before
// it looks for an event. A manager that is to hear of an application must join before it. The
// fixture holds a lock on the shared socket path until its server has ended.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Runs a program of ours, through the emulator in a cross build.
// descriptors, when not 0, is the child's limit of open descriptors (soft
// and hard).
pid_t spawn(std::vector<std::string> args, const std::string &cwd = {}, rlim_t descriptors = 0)
{
    std::vector<std::string> argv = words(ZUVO_SIM_EMULATOR);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        rlimit limit{descriptors, descriptors};
        if (descriptors != 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(125);
        std::vector<char *> raw;
        for (auto &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// Polls instead of blocking, so that a hanging child can't hang the test. Returns the exit code,
// or 128 plus the signal number, as 139 for signal 11. After the limit the child is killed and
// reaped, and the result is -1, which no normal end gives.
int wait_exit(pid_t pid, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// A 2 x 2 opaque blue picture.
void write_picture(const std::string &path)
{
    const uint8_t bytes[] = {0, 0,  2,    0,   0, 0, 0,   0, 0, 0,   0, 0, 2,   0, 2,
                             0, 24, 0x20, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    // Written by size, since the zeros among the bytes would end a C string at once.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// Records what reaches one client: events, widget events and notices.
struct seen_events {
    // Codes in the order of arrival, repeats included, so tests can count them.
    std::vector<uint32_t> events;
    std::vector<uint32_t> widget_uids;
    // Filled for each message on a listened port, whether or not it holds a widget event.
    std::vector<int> ports;
    std::vector<uint32_t> new_clients, gone_clients;
    std::string new_client_name;
};

void on_event(zuvo_system *, uint32_t code, void *data)
{
    static_cast<seen_events *>(data)->events.push_back(code);
}
void on_new(zuvo_system *, uint32_t uid, const char *name, void *data)
{
    static_cast<seen_events *>(data)->new_clients.push_back(uid);
    // Copied into a std::string, so the record doesn't depend on the callback's pointer.
    static_cast<seen_events *>(data)->new_client_name = name;
}
void on_gone(zuvo_system *, uint32_t uid, uint8_t, int, void *data)
{
    static_cast<seen_events *>(data)->gone_clients.push_back(uid);
}
// Notes the port first and the widget only if the message reads as a widget event. A notice of
// another kind, such as the end of a tab's move, is thus still seen through ports.
void on_port(int port, int, wirelet_connection *connection, void *data)
{
    auto *seen = static_cast<seen_events *>(data);
    seen->ports.push_back(port);
    zuvo_widget_event event;
    if (zuvo_read_widget_event(connection, &event) == 0)
        seen->widget_uids.push_back(event.widget);
}

// A real client of the library, together with the record of what it receives. The callbacks hold
// the address of seen, so an object must stay where it was made; a copy would leave them writing
// to the first one's record.
struct test_client {
    zuvo_system *system = nullptr;
    seen_events seen;
    explicit test_client(int kind, const char *name)
    {
        char *argv[] = {const_cast<char *>(name), nullptr};
        system = zuvo_init_system(kind, 1, argv);
        // A refused join leaves system null. Tests check for that before they call listen or pump,
        // which both use system->queue.
        if (!system)
            return;
        system->event_callback = on_event;
        system->event_data = &seen;
        system->new_client_callback = on_new;
        system->new_client_data = &seen;
        system->destroyed_client_callback = on_gone;
        system->destroyed_client_data = &seen;
        // A server that goes away fails the test instead of ending it.
        wirelet_set_closed_connection_callback(system->queue, nullptr, nullptr);
    }
    ~test_client() { zuvo_destroy_system(system); }
    void listen(int port) { wirelet_add_callback(system->queue, port, on_port, &seen); }

    // Runs the client's loop until done() holds or the time is up.
    bool pump(const std::function<bool()> &done, std::chrono::milliseconds limit = 5000ms)
    {
        // Lives on the stack and is reached by pointer from the callback below, so the callback
        // has to be removed before this function returns.
        struct wait_state {
            const std::function<bool()> *done;
            std::chrono::steady_clock::time_point end;
        } state{&done, std::chrono::steady_clock::now() + limit};
        wirelet_set_timeout_callback(
            system->queue,
            [](wirelet_queue *q, int, void *data) {
                auto *s = static_cast<wait_state *>(data);
                // The deadline also leaves the loop, so a message that doesn't come makes pump
                // return instead of waiting for good.
                if ((*s->done)() || std::chrono::steady_clock::now() > s->end)
                    wirelet_exit_loop(q);
                return 5;
            },
            &state);
        // Skipped when the condition already holds, for example because an earlier pump received
        // the message.
        if (!done())
            wirelet_run_loop(system->queue);
        wirelet_set_timeout_callback(system->queue, nullptr, nullptr);
        // Asked once more, because the loop ends in the same way on success and on timeout.
        return done();
    }
};

class SimTest : public ::testing::Test {
protected:
    // Other builds' tests on this machine use the same socket path.
    zuvo::testing::queue_lock lock;
    zuvo::testing::temp_folder folder{"zuvo-sim-test"};
    std::string dir = folder.path(), fifo, control_path, trace;
    pid_t sim = -1;
    bool strict_repaint = false;
    rlim_t descriptor_limit = 0; // the server's, when not 0

    void SetUp() override
    {
        ASSERT_TRUE(lock.ok());
        ASSERT_TRUE(folder.make_folder("pictures"));
        write_picture(dir + "/pictures/ok.tga");
        fifo = dir + "/pointer";
        control_path = dir + "/control";
        trace = dir + "/trace.txt";
        std::vector<std::string> args{
            ZUVO_SIM_PATH, "--size",  "320x240", "--pictures",     dir + "/pictures",
            "--fifo",      fifo,      "--qvfb",  QVFB_PLUGIN_PATH, "--control",
            control_path,  "--trace", trace,     "--move-ms",      "30"};
        if (strict_repaint)
            args.push_back("--strict-repaint");
        sim = spawn(args, {}, descriptor_limit);
        ASSERT_GT(sim, 0);
        // Ready once the control socket answers (it opens after the bus).
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && control("dump").empty())
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(control("dump").empty()) << "zuvo_sim did not start";
    }

    // Runs even when SetUp failed half-way, hence the test of sim. The quit command is asked for
    // first; a server that ignores it is killed after ten seconds and reported through the -1 of
    // wait_exit.
    void TearDown() override
    {
        if (sim > 0) {
            control("quit");
            EXPECT_EQ(wait_exit(sim, 10s), 0);
        }
    }

    // The answer to one command, its final "ok" line included; empty when
    // the server cannot be reached.
    std::string control(const std::string &command) { return answer_to(send_command(command)); }

    // A command sent, its answer read later: a press answers once the
    // client it reached has handled it, so a client of this process is run
    // in between.
    int send_command(const std::string &command)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, control_path.c_str(), sizeof address.sun_path - 1);
        std::string line = command + "\n";
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::string answer_to(int fd)
    {
        if (fd < 0)
            return {};
        std::string answer;
        char buffer[4096];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, size_t(n));
            if (answer.ends_with("ok\n") || answer.find("error") != std::string::npos)
                break;
        }
        ::close(fd);
        return answer;
    }
};

// Follows one application from joining to leaving, as the manager, the dump, the screenshot and
// the trace show it.
TEST_F(SimTest, ServesStartupWindowsTabsAndWidgets)
{
    // Joins with a full path; the trace is later expected to show just zuvo_manager.
    test_client manager(1, "/usr/bin/zuvo_manager");
    ASSERT_NE(manager.system, nullptr);
    EXPECT_EQ(manager.system->resolution[2], 320);
    EXPECT_EQ(manager.system->resolution[3], 240);
    EXPECT_NE(manager.system->client_uid, 0u);
    {
        // The block bounds the application's life: its destructor at the end causes the notice of
        // a gone client awaited below.
        test_client app(0, "player");
        ASSERT_NE(app.system, nullptr);
        ASSERT_TRUE(manager.pump([&] { return !manager.seen.new_clients.empty(); }));
        EXPECT_EQ(manager.seen.new_clients[0], app.system->client_uid);
        EXPECT_EQ(manager.seen.new_client_name, "player");

        zuvo_system *s = app.system;
        uint32_t tab = zuvo_new_tab(s, 0);
        ASSERT_EQ(ZUVO_UID_CLASS(tab), ZUVO_UID_TAB);
        const uint8_t white[] = {255, 255, 255, 255}, red[] = {255, 0, 0, 255};
        EXPECT_EQ(zuvo_set_tab_bg(s, 0, tab, white), ZUVO_NO_ERROR);
        uint32_t area = zuvo_new_color_area(s, 0, tab, 10, 10, 20, 20, red, 0, 0);
        EXPECT_EQ(ZUVO_UID_CLASS(area), ZUVO_UID_WIDGET);
        // Neither picture nor text is given, so both must come from the stock entry: the dump is
        // expected to show ok.tga and OK.
        uint32_t button = zuvo_new_button(s, 0, tab, 100, 100, 52, 52, ZUVO_STOCK_OK, nullptr,
                                          nullptr, nullptr, nullptr, 0x800, 0x80000002);
        EXPECT_EQ(
            zuvo_new_button(s, 0, tab, 0, 0, 52, 52, 0, "missing.tga", "", nullptr, nullptr, 0, 10),
            ERROR_CANT_LOAD_PICTURE);
        EXPECT_EQ(zuvo_set_visible_tab(s, 0, tab, 0, 0), ZUVO_NO_ERROR);
        EXPECT_EQ(zuvo_get_visible_tab(s, 0), tab);
        // The uid has the class bits of a tab but a number that this test was never given, so the
        // number itself must be checked.
        EXPECT_EQ(zuvo_set_tab_bg(s, 0, ZUVO_UID_TAB << 28 | 0x7777, white), ERROR_INVALID_TAB_UID);

        std::string dump = control("dump");
        char line[128];
        // The flags are 0x804 although 0x800 was passed: the stock button brings an additional
        // 0x4.
        std::snprintf(line, sizeof line,
                      "widget 0x%X button 100,100 52x52 flags 0x804 port 0x80000002", button);
        EXPECT_NE(dump.find(line), std::string::npos) << dump;
        EXPECT_NE(dump.find("picture \"ok.tga\" text \"OK\""), std::string::npos) << dump;

        // The screenshot shows the tab: white background, red square.
        std::string shot = dir + "/shot.png";
        ASSERT_EQ(control("screenshot " + shot), "ok\n");
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
        image.format = PNG_FORMAT_RGB;
        // The size depends on the format, so the format is set before it is computed: 320 x 240 x
        // 3 bytes.
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
        EXPECT_EQ(image.width, 320u);
        EXPECT_EQ(image.height, 240u);
        // Rows follow each other without padding; pixel 15,15 starts at byte (15 * 320 + 15) * 3 =
        // 14445.
        auto at = [&](int x, int y) {
            return std::vector<int>(&rgb[(y * 320 + x) * 3], &rgb[(y * 320 + x) * 3 + 3]);
        };
        // The area covers 10 to 29 in both directions, so 5,5 shows the tab and 15,15 the square.
        EXPECT_EQ(at(5, 5), (std::vector<int>{255, 255, 255}));
        EXPECT_EQ(at(15, 15), (std::vector<int>{255, 0, 0}));
    }
    ASSERT_TRUE(manager.pump([&] { return !manager.seen.gone_clients.empty(); }));
    EXPECT_EQ(manager.seen.gone_clients[0], manager.seen.new_clients[0]);

    // Read while the server still runs, so its lines must have reached the file by now.
    std::ifstream in(trace);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"player\" -> zuvo_new_color_area answer_port=0x80000003 tab="),
              std::string::npos);
    EXPECT_NE(
        text.find("\"player\" <- reply port=0x80000003 ZUVO_SR_ERROR ERROR_CANT_LOAD_PICTURE"),
        std::string::npos);
    EXPECT_NE(text.find("\"zuvo_manager\" <- event port=0x80000000 ZUVO_SR_NEW_CLIENT"),
              std::string::npos);
}

class StrictSimTest : public SimTest {
protected:
    // The constructor runs before SetUp, which turns this into the server's --strict-repaint
    // option.
    StrictSimTest() { strict_repaint = true; }
};

// A change shows once its client asks for a repaint, and `repainted` tells
// a test that forgot one without a picture to compare with.
TEST_F(StrictSimTest, RepaintedWaitsForTheClientsRepaint)
{
    test_client app(0, "app");
    ASSERT_NE(app.system, nullptr);
    zuvo_system *s = app.system;
    uint32_t tab = zuvo_new_tab(s, 0);
    const uint8_t white[] = {255, 255, 255, 255}, red[] = {255, 0, 0, 255};
    ASSERT_EQ(zuvo_set_tab_bg(s, 0, tab, white), ZUVO_NO_ERROR);
    ASSERT_EQ(zuvo_set_visible_tab(s, 0, tab, 0, 0), ZUVO_NO_ERROR);
    // Gives a clean start: nothing is pending before the change under test.
    ASSERT_EQ(zuvo_repaint_screen(s, 0), ZUVO_NO_ERROR);
    EXPECT_EQ(control("repainted"), "ok\n");

    // Twenty by twenty red pixels on white make the 400 expected below, the first of them at
    // 10,10.
    zuvo_new_color_area(s, 0, tab, 10, 10, 20, 20, red, 0, 0);
    std::string answer = control("repainted 100");
    // rfind with position 0 only matches at the start, so the answer may go on after this text.
    EXPECT_EQ(answer.rfind("error 400 pixels of the screen still wait for a repaint after 100 ms, "
                           "the first at 10,10",
                           0),
              0u)
        << answer;
    ASSERT_EQ(zuvo_repaint_screen(s, 0), ZUVO_NO_ERROR);
    EXPECT_EQ(control("repainted 100"), "ok\n");
    EXPECT_EQ(control("repainted -1").rfind("error repainted: MS must lie", 0), 0u);
}

std::vector<uint8_t> png_pixels(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    return rgb;
}

// The forgotten repaint: a label changed after the client's first repaint
// and never repainted stays as it was on the screen, and `repainted` names
// the client, however long after the repaint the change comes.
TEST_F(StrictSimTest, AChangeAfterTheRepaintWaitsForTheNextOne)
{
    test_client app(0, "labels");
    ASSERT_NE(app.system, nullptr);
    zuvo_system *s = app.system;
    uint32_t tab = zuvo_new_tab(s, 0);
    const uint8_t white[] = {255, 255, 255, 255}, black[] = {0, 0, 0, 255};
    ASSERT_EQ(zuvo_set_tab_bg(s, 0, tab, white), ZUVO_NO_ERROR);
    uint32_t label = zuvo_new_label(s, 0, tab, 10, 10, 200, 40, "Before", black, 0, 0);
    ASSERT_EQ(zuvo_set_visible_tab(s, 0, tab, 0, 0), ZUVO_NO_ERROR);
    ASSERT_EQ(zuvo_repaint_screen(s, 0), ZUVO_NO_ERROR);
    ASSERT_EQ(control("repainted"), "ok\n");
    ASSERT_EQ(control("screenshot " + dir + "/before.png"), "ok\n");

    ASSERT_EQ(zuvo_set_label_text(s, 0, label, "After", 0), ZUVO_NO_ERROR);
    std::string answer = control("repainted 100");
    EXPECT_EQ(answer.rfind("error ", 0), 0u) << answer;
    EXPECT_NE(answer.find("pixels of the screen still wait for a repaint after 100 ms"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("client " + std::to_string(s->client_uid) +
                          " \"labels\" changed them and has not asked for a repaint since"),
              std::string::npos)
        << answer;
    ASSERT_EQ(control("screenshot " + dir + "/waiting.png"), "ok\n");
    std::vector<uint8_t> before = png_pixels(dir + "/before.png");
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(png_pixels(dir + "/waiting.png") == before) << "the change reached the screen";

    ASSERT_EQ(zuvo_repaint_screen(s, 0), ZUVO_NO_ERROR);
    EXPECT_EQ(control("repainted 100"), "ok\n");
    ASSERT_EQ(control("screenshot " + dir + "/after.png"), "ok\n");
    EXPECT_FALSE(png_pixels(dir + "/after.png") == before);
}

TEST_F(SimTest, PressesFromControlAndFifoReachWidgetsOrTheManager)
{
    test_client manager(1, "zuvo_manager");
    test_client app(0, "app");
    ASSERT_NE(app.system, nullptr);
    zuvo_system *s = app.system;
    uint32_t tab = zuvo_new_tab(s, 0);
    uint32_t button = zuvo_new_button(s, 0, tab, 40, 50, 60, 30, 0, nullptr, "Go", nullptr, nullptr,
                                      0x800, 0x80000002);
    ASSERT_EQ(zuvo_set_visible_tab(s, 0, tab, 0, 0), ZUVO_NO_ERROR);
    app.listen(0x80000002);

    // The tap answers once the application has read the press.
    auto before = std::chrono::steady_clock::now();
    int tap = send_command("tap 45 55");
    ASSERT_TRUE(app.pump([&] { return app.seen.widget_uids.size() == 1; }));
    ASSERT_EQ(answer_to(tap), "ok\n");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s) << "the tap waited for its limit";
    EXPECT_EQ(app.seen.widget_uids[0], button);

    // FIFO -> qvfb.so -> zuvo_sim -> widget event.
    pid_t sender = spawn({QVFB_SEND_PATH, fifo, "tap", "90", "75"});
    EXPECT_EQ(wait_exit(sender, 20s), 0);
    ASSERT_TRUE(app.pump([&] { return app.seen.widget_uids.size() == 2; }));
    EXPECT_EQ(app.seen.widget_uids[1], button);

    // Outside every widget with a port: a touch event for the manager.
    int touch = send_command("tap 300 200");
    ASSERT_TRUE(manager.pump([&] {
        return std::count(manager.seen.events.begin(), manager.seen.events.end(),
                          ZUVO_SR_TOUCH_EVENT) == 1;
    }));
    ASSERT_EQ(answer_to(touch), "ok\n");
    EXPECT_EQ(app.seen.widget_uids.size(), 2u);
}

int connect_control(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server writes until it closes the channel, or what came
// within the limit.
std::string read_to_end(int fd, bool &ended, std::chrono::milliseconds limit = 10000ms)
{
    std::string text;
    char buffer[65536];
    ended = false;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        text.append(buffer, size_t(n));
    }
    return text;
}

// A peer that sends its commands and closes its sending side at once (as
// a socket tool does at the end of its input) still gets every answer,
// those of the commands that take time included, and then the end.
TEST_F(SimTest, APeerThatHalfClosesGetsEveryAnswer)
{
    int fd = connect_control(control_path);
    ASSERT_GE(fd, 0);
    const std::string commands = "sleep 100\nwait Nothing 50\nhelp\nrepainted";
    ASSERT_EQ(::write(fd, commands.data(), commands.size()), ssize_t(commands.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    bool ended = false;
    std::string answers = read_to_end(fd, ended);
    ::close(fd);
    EXPECT_TRUE(ended) << "the channel stays open";
    EXPECT_EQ(answers.rfind("ok\nerror no shown widget has the text \"Nothing\" after 50 ms\n", 0),
              0u)
        << answers;
    EXPECT_TRUE(answers.ends_with("quit                     end the server\n"
                                  "A TEXT in double quotes may end in a number or hold spaces at "
                                  "its ends.\nok\nok\n"))
        << "the last line, without its end, is answered too: " << answers;
}

// A peer that sends commands and never reads their answers neither
// freezes the server (its answers are written without blocking) nor keeps
// it busy without bound: past the bound it is dropped.
TEST_F(SimTest, APeerThatNeverReadsDoesNotFreezeTheServer)
{
    int hog = connect_control(control_path);
    ASSERT_GE(hog, 0);
    std::string helps;
    for (int i = 0; i < 30000; ++i)
        helps += "help\n";
    size_t sent = 0;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (sent < helps.size() && std::chrono::steady_clock::now() < end) {
        ssize_t n =
            ::send(hog, helps.data() + sent, helps.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += size_t(n);
        else if (n < 0 && errno != EAGAIN)
            break; // dropped already
        else
            std::this_thread::sleep_for(5ms);
    }
    // Another peer is served meanwhile, and the server still answers.
    auto before = std::chrono::steady_clock::now();
    EXPECT_NE(control("dump").find("ok\n"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    bool ended = false;
    std::string answered = read_to_end(hog, ended);
    ::close(hog);
    EXPECT_TRUE(ended) << "the peer that did not read is still connected";
    EXPECT_LT(answered.size(), helps.size() / 5 * 1600) << "it was answered without bound";
}

// Goes through the requests whose effect comes later or lasts: a timer, a move that reports its
// end, a block in use by a drawable, and the closing of a client by the manager.
TEST_F(SimTest, TimersMovesSharedMemoryAndClosing)
{
    test_client manager(1, "zuvo_manager");
    test_client app(0, "app");
    ASSERT_NE(app.system, nullptr);
    zuvo_system *s = app.system;

    uint32_t timer = zuvo_create_timer(s, 0, 20, 7, 1);
    ASSERT_EQ(ZUVO_UID_CLASS(timer), ZUVO_UID_TIMER);
    // At least one, because a repeating timer may fire again before the condition is looked at.
    ASSERT_TRUE(app.pump([&] {
        return std::count(app.seen.events.begin(), app.seen.events.end(), ZUVO_SR_TIMER) >= 1;
    }));

    uint32_t tab = zuvo_new_tab(s, 0);
    // Port 11 is named in the move below as the one to notify, so it must have a callback first.
    app.listen(11);
    ASSERT_EQ(zuvo_set_tab_offset(s, 0, tab, -320, 0, 11, 80), ZUVO_NO_ERROR);
    ASSERT_TRUE(app.pump([&] { return !app.seen.ports.empty(); }));
    EXPECT_NE(control("dump").find("offset -320,0"), std::string::npos);

    // A block with an alpha plane: an opaque green pixel and a clear one.
    zuvo_sharemem *block = nullptr;
    uint32_t uid = zuvo_new_sharemem(s, 0, 2, 1, 1, &block);
    ASSERT_NE(block, nullptr) << std::hex << uid;
    const uint8_t pixels[] = {0, 255, 0, 255, 0, 0, 255, 0};
    ASSERT_EQ(zuvo_update_sharemem(s, block, 0, 2, pixels, ZUVO_PIXELS_RGBA), ZUVO_NO_ERROR);
    // Brings the tab back from -320, so that the drawable at its 0,0 appears in the top left
    // corner of the screen.
    ASSERT_EQ(zuvo_set_tab_offset(s, 0, tab, 0, 0, 0, 0), ZUVO_NO_ERROR);
    uint32_t drawable = zuvo_new_drawable_from_sharemem(s, 0, tab, 0, 0, block, 0, 0);
    ASSERT_EQ(ZUVO_UID_CLASS(drawable), ZUVO_UID_WIDGET);
    ASSERT_EQ(zuvo_set_visible_tab(s, 0, tab, 0, 0), ZUVO_NO_ERROR);
    // Refused while the drawable refers to the block; the same call is accepted further down,
    // after the tab and its widget are gone.
    EXPECT_EQ(zuvo_destroy_sharemem(s, 0, block), ERROR_SHMEM_IN_USE);
    std::string shot = dir + "/shm.png";
    ASSERT_EQ(control("screenshot " + shot), "ok\n");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    // The first two pixels of the top row: the opaque one is green, and the clear one shows black,
    // not the blue stored in it.
    EXPECT_EQ(std::vector<int>(rgb.begin(), rgb.begin() + 6),
              (std::vector<int>{0, 255, 0, 0, 0, 0}));
    // Once no drawable shows it, the block can go.
    ASSERT_EQ(zuvo_destroy_tab(s, 0, tab, 0), ZUVO_NO_ERROR);
    EXPECT_EQ(zuvo_destroy_sharemem(s, 0, block), ZUVO_NO_ERROR);
    char name[64];
    std::snprintf(name, sizeof name, "/dev/shm/%d_0", int(s->client_uid));
    ::unlink(name);

    // The manager closes the application: it is told to exit.
    ASSERT_EQ(zuvo_close_client(manager.system, 0, s->client_uid), ZUVO_NO_ERROR);
    // Closing doesn't end the process or the connection here; the request arrives as a message,
    // and the flag is set when the loop handles it.
    ASSERT_TRUE(app.pump([&] { return s->queue->exit_requested != 0; }));
}

// Where a key's glyph is drawn: the rows and columns of the pixels that
// differ from the key's own background (its most frequent colour).
struct ink_extent {
    // In screen coordinates, both ends included; -1 in all four means that no pixel differed
    // enough.
    int top = -1, bottom = -1, left = -1, right = -1;
};

ink_extent ink_of(const std::vector<uint8_t> &rgb, int width, int x, int y, int w, int h)
{
    auto pixel = [&](int px, int py) {
        const uint8_t *p = &rgb[size_t(py * width + px) * 3];
        // Packs the three channels into one number, which serves as the map's key and is taken
        // apart again in differs.
        return p[0] << 16 | p[1] << 8 | p[2];
    };
    std::map<int, int> counts;
    for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
            ++counts[pixel(px, py)];
    // Counted over the whole key with its border; the rectangle must not be empty, or there would
    // be no element to point to.
    const int background = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                               return a.second < b.second;
                           })->first;
    auto differs = [&](int px, int py) {
        int p = pixel(px, py), d = 0;
        for (int shift : {0, 8, 16})
            d += std::abs((p >> shift & 255) - (background >> shift & 255));
        // The sum over the three channels has to exceed 96, so faint shades don't count: 32 in
        // each channel gives 96 and is ignored, 33 gives 99 and is ink.
        return d > 96;
    };
    ink_extent ink;
    // A margin of three pixels keeps the key's border out.
    for (int py = y + 3; py < y + h - 3; ++py)
        for (int px = x + 3; px < x + w - 3; ++px)
            if (differs(px, py)) {
                // Rows are scanned downwards, so the first hit is the top and the latest one the
                // bottom. Columns start again in each row and need a minimum and a maximum.
                if (ink.top < 0)
                    ink.top = py;
                ink.bottom = py;
                ink.left = ink.left < 0 ? px : std::min(ink.left, px);
                ink.right = std::max(ink.right, px);
            }
    return ink;
}

// Compares each umlaut key with the key of its plain letter in one screenshot, so no reference
// picture or font size is needed.
TEST_F(SimTest, GermanKeyboardDrawsItsUmlauts)
{
    test_client manager(1, "zuvo_manager");
    test_client app(0, "notes");
    ASSERT_NE(app.system, nullptr);
    const char *lang = std::getenv("LANG");
    // Copied at once, because setenv may invalidate the pointer that getenv returned. An unset and
    // an empty LANG are both kept as empty and end up unset.
    std::string saved = lang != nullptr ? lang : "";
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    // With the other three variables removed, LANG alone decides; they would take precedence over
    // it.
    const zuvo_keyboard_layouts *german = zuvo_keyboard_for_locale();
    saved.empty() ? ::unsetenv("LANG") : ::setenv("LANG", saved.c_str(), 1);
    ASSERT_NE(german, nullptr);
    zuvo_keyboard *keyboard = zuvo_new_keyboard_layouts(app.system, german, 0, "äöü|", 0);
    ASSERT_NE(keyboard, nullptr);
    // Frees only the client's own record, the inner array first. The keys remain on the server and
    // are still in the screenshot below.
    free(keyboard->key_uids);
    free(keyboard);

    std::string shot = dir + "/keyboard.png";
    ASSERT_EQ(control("screenshot " + shot), "ok\n");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(image.width, 320u);

    // Ten columns over 316 pixels and four rows over 188, from (2, 50), with
    // gaps of 2: the key of a cell.
    auto key_ink = [&](int cell) {
        // Cell 27 is column 7 of row 2: left 222, right 254, top 95, bottom 142, so the key is 30
        // by 45 pixels at 224,145. The gap is added to the total before dividing (318, 190) and
        // taken off each key after, which spreads the rounding over the keys.
        int column = cell % 10, row = cell / 10;
        int left = column * 318 / 10, right = (column + 1) * 318 / 10;
        int top = row * 190 / 4, bottom = (row + 1) * 190 / 4;
        return ink_of(rgb, 320, 2 + left, 50 + top, right - left - 2, bottom - top - 2);
    };
    // The numbers are cells of the layout, counted from 0 along the rows: first the umlaut's key,
    // then that of a, o or u.
    struct pair {
        const char *umlaut;
        int with, without;
    } const pairs[] = {{"ä", 27, 10}, {"ö", 19, 8}, {"ü", 28, 6}};
    for (const pair &p : pairs) {
        SCOPED_TRACE(p.umlaut);
        ink_extent umlaut = key_ink(p.with), plain = key_ink(p.without);
        // Both must have ink, as an extent of -1 would make the comparisons below meaningless.
        ASSERT_GE(umlaut.top, 0) << "nothing drawn";
        ASSERT_GE(plain.top, 0);
        // The same letter on the same line, one glyph wide (not two glyphs
        // of its UTF-8 bytes, nor a missing glyph's box), with dots above it.
        auto from_key = [](int y, int cell) { return y - 50 - (cell / 10) * 190 / 4; };
        // The dots must rise at least two pixels above the plain letter. Positions are taken from
        // the top of each key, because the two keys may be in different rows.
        EXPECT_LT(from_key(umlaut.top, p.with) + 1, from_key(plain.top, p.without));
        // One pixel of tolerance, as rows differ in height by rounding.
        EXPECT_NEAR(from_key(umlaut.bottom, p.with), from_key(plain.bottom, p.without), 1);
        EXPECT_LE(umlaut.right - umlaut.left, plain.right - plain.left + 3);
    }
}

// The steps build on each other: each refusal depends on the state left by the accepted calls
// before it. The refused unregistering must leave the bus in place, or the unsubscribing after it
// would fail.
TEST_F(SimTest, BusesRefuseWhatTheyMust)
{
    test_client owner(0, "owner");
    test_client member(0, "member");
    ASSERT_NE(member.system, nullptr);
    EXPECT_EQ(zuvo_register_bus(owner.system, 0, "music", 0), ZUVO_NO_ERROR);
    EXPECT_EQ(zuvo_register_bus(member.system, 0, "music", 0), ZUVO_ERROR_BUS_ALREADY_REGISTERED);
    EXPECT_EQ(zuvo_subscribe_to_bus(member.system, 0, "music"), ZUVO_NO_ERROR);
    EXPECT_EQ(zuvo_subscribe_to_bus(member.system, 0, "music"), ZUVO_ERROR_ALREADY_SUBSCRIBED);
    EXPECT_EQ(zuvo_unregister_bus(member.system, 0, "music"), ZUVO_ERROR_NO_OWNER);
    EXPECT_EQ(zuvo_subscribe_to_bus(member.system, 0, nullptr), ZUVO_ERROR_INVALID_BUS);
    EXPECT_EQ(zuvo_unsubscribe_to_bus(member.system, 0, "music"), ZUVO_NO_ERROR);
    EXPECT_EQ(zuvo_unsubscribe_to_bus(member.system, 0, "music"), ZUVO_ERROR_NOT_SUBSCRIBED);
}

// The manager role can close every client; a peer of another user that
// announces kind 1 is an ordinary client, and the real manager (the
// server's own user) still gets the role after it.
TEST_F(SimTest, OnlyThePeerOfTheServersUserBecomesTheManager)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_EQ(::chmod("/tmp/zuvo_queue", 0777), 0);
    int joined[2], release[2];
    ASSERT_EQ(::pipe(joined), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t intruder = ::fork();
    if (intruder == 0) {
        ::close(joined[0]);
        ::close(release[1]);
        char status = 'x';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            char name[] = "intruder";
            char *argv[] = {name, nullptr};
            zuvo_system *system = zuvo_init_system(1, 1, argv);
            status = system != nullptr ? 'j' : 'n';
        }
        if (::write(joined[1], &status, 1) != 1)
            ::_exit(2);
        char end;
        // Stays connected until the parent closes its end (end of data); a
        // failed read only ends it sooner.
        ::_exit(::read(release[0], &end, 1) >= 0 ? 0 : 3);
    }
    ::close(joined[1]);
    ::close(release[0]);
    char status = 0;
    ASSERT_EQ(::read(joined[0], &status, 1), 1);
    EXPECT_EQ(status, 'j') << "the other user's client was not admitted";
    std::string dump = control("dump");
    EXPECT_NE(dump.find(" manager 0 "), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"intruder\" kind 0"), std::string::npos) << dump;

    test_client manager(1, "zuvo_manager");
    ASSERT_NE(manager.system, nullptr);
    dump = control("dump");
    EXPECT_NE(dump.find(" manager " + std::to_string(manager.system->client_uid) + " "),
              std::string::npos)
        << dump;
    ::close(release[1]);
    ::close(joined[0]);
    EXPECT_EQ(wait_exit(intruder, 10s), 0);
}

// The server reads a block with its own rights, so a client of another
// user naming a root-only file must be refused, and its own file taken: the
// peer's user comes from the socket, not from anything the client says.
TEST_F(SimTest, ABlockIsTakenOnlyFromTheRequestingUsersOwnFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_EQ(::chmod("/tmp/zuvo_queue", 0777), 0);
    const std::string secret = "/dev/shm/sim_e2e_secret_" + std::to_string(::getpid());
    const std::string own = "/dev/shm/sim_e2e_own_" + std::to_string(::getpid());
    for (const std::string &path : {secret, own}) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64), 0);
        ::close(fd);
    }
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t intruder = ::fork();
    if (intruder == 0) {
        ::close(done[0]);
        char status = 'x';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            char name[] = "intruder";
            char *argv[] = {name, nullptr};
            if (zuvo_system *system = zuvo_init_system(0, 1, argv)) {
                // Unanswered requests, then one answered: the server has
                // served the first two when it answers the last.
                for (const std::string &path : {secret, own}) {
                    wirelet_start_message(system->connection,
                                          static_cast<int32_t>(ZUVO_REQUEST_NEW_SHAREMEM), 0);
                    wirelet_write_short(system->connection, 4);
                    wirelet_write_short(system->connection, 4);
                    wirelet_write_byte(system->connection, 0);
                    wirelet_write_string(system->connection, path.c_str());
                    wirelet_send(system->connection);
                }
                status = zuvo_repaint_screen(system, 0) == ZUVO_NO_ERROR ? 'y' : 'n';
            }
        }
        if (::write(done[1], &status, 1) != 1)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(done[1]);
    char status = 0;
    EXPECT_EQ(::read(done[0], &status, 1), 1);
    EXPECT_EQ(status, 'y');
    ::close(done[0]);
    std::string dump = control("dump");
    EXPECT_EQ(dump.find(secret), std::string::npos) << dump;
    EXPECT_NE(dump.find(own), std::string::npos) << dump;
    ::kill(intruder, SIGKILL);
    ::waitpid(intruder, nullptr, 0);
    ::unlink(secret.c_str());
    ::unlink(own.c_str());
}

// The pixels every client shares are divided by the peer's user: another
// user's clients together hold a quarter of them (64 MiB), however many
// connections they open, and root can still draw.
TEST_F(SimTest, AnotherUsersClientsTogetherHoldAQuarterOfThePixels)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_EQ(::chmod("/tmp/zuvo_queue", 0777), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t other = ::fork();
    if (other == 0) {
        ::close(done[0]);
        uint32_t codes[2] = {0, 0};
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            char name[] = "other";
            char *argv[] = {name, nullptr};
            zuvo_system *first = zuvo_init_system(0, 1, argv);
            zuvo_system *second = zuvo_init_system(0, 1, argv);
            if (first && second) {
                // All of the user's share in one drawable, then one pixel more
                // from its other connection.
                codes[0] =
                    zuvo_new_drawable(first, 0, zuvo_new_tab(first, 0), 0, 0, 4096, 4096, 0, 0);
                codes[1] = zuvo_new_drawable(second, 0, zuvo_new_tab(second, 0), 0, 0, 1, 1, 0, 0);
            }
        }
        if (::write(done[1], codes, sizeof codes) != sizeof codes)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(done[1]);
    uint32_t codes[2] = {0, 0};
    EXPECT_EQ(::read(done[0], codes, sizeof codes), ssize_t(sizeof codes));
    ::close(done[0]);
    EXPECT_EQ(ZUVO_UID_CLASS(codes[0]), ZUVO_UID_WIDGET) << std::hex << codes[0];
    EXPECT_EQ(codes[1], ERROR_NO_MEMORY) << std::hex << codes[1];
    test_client own(0, "own");
    ASSERT_NE(own.system, nullptr);
    uint32_t drawn =
        zuvo_new_drawable(own.system, 0, zuvo_new_tab(own.system, 0), 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(ZUVO_UID_CLASS(drawn), ZUVO_UID_WIDGET) << "root keeps room";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// A server with 200 descriptors: 136 for clients, 34 connections for each
// user but root and the server's own, 68 for all such users together.
class SmallSimTest : public SimTest {
protected:
    SmallSimTest() { descriptor_limit = 200; }
};

// Connections of another user, made by a child as that user, each saying
// hello: how many the server kept. One turned away was shut down as soon as
// it was accepted and reads the end of data; one kept reads the server's
// first event. The child keeps its connections until it is killed. With
// start_up_refused, it also tells whether the client library's start-up
// then failed, as it must once the user's share is full.
int connections_kept_as(uid_t user, int tries, pid_t &child, bool *start_up_refused = nullptr)
{
    int counted[2];
    if (::pipe(counted) != 0)
        return -1;
    child = ::fork();
    if (child == 0) {
        ::close(counted[0]);
        int kept = -1;
        if (::setgid(user) == 0 && ::setuid(user) == 0) {
            // The handshake frame: its length, then the port, the answer
            // port and the client kind, each a long.
            const unsigned char hello[] = {0, 15, 3, 0x80, 0, 0, 0, 3, 0x80,
                                           0, 0,  1, 3,    0, 0, 0, 0};
            std::vector<int> fds;
            for (int i = 0; i < tries; ++i) {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strcpy(address.sun_path, "/tmp/zuvo_queue");
                if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                    fds.push_back(fd);
                (void)::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
            }
            kept = 0;
            for (int fd : fds) {
                pollfd p{fd, POLLIN, 0};
                char byte;
                // Generous: either answer comes at once from a server that runs.
                if (::poll(&p, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) == 1)
                    ++kept;
            }
        }
        int refused = 0;
        if (start_up_refused) {
            char name[] = "one_more";
            char *argv[] = {name, nullptr};
            refused = zuvo_init_system(0, 1, argv) == nullptr;
        }
        if (::write(counted[1], &kept, sizeof kept) != sizeof kept ||
            ::write(counted[1], &refused, sizeof refused) != sizeof refused)
            ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    ::close(counted[1]);
    int kept = -1, refused = 0;
    if (::read(counted[0], &kept, sizeof kept) != sizeof kept ||
        ::read(counted[0], &refused, sizeof refused) != sizeof refused)
        kept = -1;
    ::close(counted[0]);
    if (start_up_refused)
        *start_up_refused = refused != 0;
    return kept;
}

void end_child(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// One user cannot lock the others out by connecting again and again: each
// user but root and the server's own keeps a share of the descriptors, all
// of them together half, and root can still connect.
TEST_F(SmallSimTest, EachUserHoldsAShareOfTheConnections)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as other users";
    ASSERT_EQ(::chmod("/tmp/zuvo_queue", 0777), 0);
    pid_t first = -1, second = -1, third = -1;
    bool refused = false;
    EXPECT_EQ(connections_kept_as(65534, 50, first, &refused), 34) << "a quarter";
    EXPECT_TRUE(refused) << "the library's start-up past the share fails";
    EXPECT_EQ(connections_kept_as(65533, 50, second), 34) << "another quarter";
    EXPECT_EQ(connections_kept_as(65532, 5, third), 0) << "half for all of them";
    {
        test_client own(0, "own");
        EXPECT_NE(own.system, nullptr) << "root keeps room";
    }
    end_child(first);
    end_child(third);
    // Once the server has seen the hang-ups (a pass may take new
    // connections before it reads them), what they held is free again.
    int kept = 0;
    for (int attempt = 0; attempt < 10 && kept != 5; ++attempt) {
        EXPECT_FALSE(control("dump").empty());
        kept = connections_kept_as(65532, 5, third);
        end_child(third);
    }
    EXPECT_EQ(kept, 5) << "what the first user held is free again";
    end_child(second);
}

#ifdef ZUVO_MANAGER_PATH
// The manager as the user meets it: its main screen, the shutdown dialog
// opened by a tap and cancelled by another, then a shutdown that ends it.
TEST_F(SimTest, ServesTheManagerEndToEnd)
{
    std::string home = dir + "/manager";
    ::mkdir(home.c_str(), 0700);
    ::mkdir((home + "/programs").c_str(), 0700);
    std::ofstream(home + "/programs/player.app") << "program=player\nicon=ok.tga\n";
    for (const char *name : {"shutdown.tga", "turnoff.tga", "cancel.tga"})
        write_picture(dir + "/pictures/" + name);
    // The manager ends its loop and returns without releasing anything.
    pid_t manager = spawn({ZUVO_MANAGER_PATH}, home);
    auto dump_shows = [&](const std::string &text) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (control("dump").find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_TRUE(
        dump_shows("button 262,184 52x52 flags 0x4 port 0xC shown picture \"shutdown.tga\""))
        << control("dump");
    EXPECT_NE(control("dump").find("button 6,4 52x52 flags 0x4 port 0xA shown picture \"ok.tga\""),
              std::string::npos);
    ASSERT_TRUE(dump_shows("offset 0,0")) << "the main screen slid in";

    ASSERT_EQ(control("tap 290 210"), "ok\n");
    ASSERT_TRUE(dump_shows("text \"Choose action\"")) << control("dump");
    ASSERT_EQ(control("tap 20 220"), "ok\n"); // Cancel
    ASSERT_TRUE(dump_shows("visible-tab 0x20000001")) << control("dump");
    std::string shot = dir + "/manager.png";
    EXPECT_EQ(control("screenshot " + shot), "ok\n");

    ASSERT_EQ(control("tap 290 210"), "ok\n");
    ASSERT_TRUE(dump_shows("text \"Shutdown\"")) << control("dump");
    ASSERT_EQ(control("tap 300 220"), "ok\n"); // Shutdown, with nothing running
    EXPECT_EQ(wait_exit(manager, 20s), 0);
    EXPECT_TRUE(dump_shows("manager 0"));
}
#endif

// Within a pass of its loop the bus gathers a second frame to one client
// and writes it only after the server's idle work; a pointer command
// checks there whether the client has read everything, so a frame still
// gathered must count as not delivered, though the queue and the socket
// are empty by then.
TEST(SimTransport, AFrameStillGatheredIsNotDelivered)
{
    zuvo::testing::temp_folder dir("sim-transport");
    ASSERT_TRUE(dir.ok());
    std::atomic<int64_t> clock{0};
    sim::scene_model scene({}, nullptr, [&] { return clock.load(); });
    sim::transport server(scene, nullptr);
    const std::string socket_path = dir.file("display");
    ASSERT_TRUE(server.open(socket_path));

    std::atomic<uint32_t> app{0};
    std::atomic<int> frames_read{0};
    std::atomic<bool> reading{false}, done{false};
    int step = 0;
    bool delivered_while_gathered = true, delivered_once_written = false, only_first_read = false;
    auto wait_for_frames = [&](int count) {
        auto end = std::chrono::steady_clock::now() + 10s;
        while (frames_read.load() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return frames_read.load() >= count;
    };
    // Runs after the idle work has sent what it queued, before the bus
    // writes what it gathered.
    server.add_timeout_source([&]() -> int {
        if (!reading.load())
            return 5;
        switch (step) {
        case 0:
            // Two timers that end at once: two frames sent in one pass.
            scene.create_timer(app.load(), 1, 10, 0);
            scene.create_timer(app.load(), 2, 10, 0);
            clock += 50;
            step = 1;
            return 0;
        case 1:
            if (wait_for_frames(1)) {
                // The second frame is not on its way yet.
                std::this_thread::sleep_for(20ms);
                only_first_read = frames_read.load() == 1;
                delivered_while_gathered = server.delivered(app.load());
            }
            step = 2;
            return 0;
        default:
            if (wait_for_frames(2))
                delivered_once_written = server.delivered(app.load());
            server.stop();
            return -1;
        }
    });
    std::thread loop([&] { server.run(); });

    ::setenv("ZUVO_SOCKET", socket_path.c_str(), 1);
    static char program[] = "gathered";
    static char *argv[] = {program, nullptr};
    zuvo_system *s = zuvo_init_system(0, 1, argv);
    ::unsetenv("ZUVO_SOCKET");
    if (s == nullptr) {
        server.stop();
        loop.join();
        FAIL() << "no connection to the transport";
    }
    app = s->client_uid;
    // Counts whole frames as they arrive, each a 16-bit size and as many
    // bytes.
    std::thread reader([&] {
        std::vector<uint8_t> bytes;
        uint8_t chunk[512];
        reading = true;
        while (frames_read.load() < 2 && !done.load()) {
            pollfd p{s->connection->fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t got = ::read(s->connection->fd, chunk, sizeof chunk);
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + got);
            while (bytes.size() >= 2 && bytes.size() >= 2u + (bytes[0] << 8 | bytes[1])) {
                bytes.erase(bytes.begin(), bytes.begin() + 2 + (bytes[0] << 8 | bytes[1]));
                ++frames_read;
            }
        }
    });
    loop.join();
    done = true;
    reader.join();
    zuvo_destroy_system(s);

    ASSERT_TRUE(only_first_read) << "the second frame was not held back: nothing to check";
    EXPECT_FALSE(delivered_while_gathered);
    EXPECT_TRUE(delivered_once_written);
}

} // namespace

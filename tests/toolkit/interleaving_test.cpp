// Presses that come while a piece waits for something else: a reply, the
// notice that its tab is shown. Each piece must see every press once, in
// the order it was made, and every request its own reply, however the
// server's messages interleave on the library's ports.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "toolkit_fixture.hpp"

namespace {

using namespace toolkit_test;
using zuvo::server::long_value;

constexpr uint32_t k_press_port = 0x80000002u;
constexpr uint32_t k_dialog_port = 0x80000003u;

// Where the presses come among the server's messages.
enum class timing {
    before_show_reply, // all presses, then the visible-tab reply, then its notice
    during_swap_wait,  // the reply, all presses, then the notice
    before_repaint,    // all presses before the first repaint's reply
    after_repaint,     // the first repaint's reply, then all presses
    one_per_repaint,   // each press just before the reply of a repaint
};

const char *name_of(timing t)
{
    switch (t) {
    case timing::before_show_reply: return "before the show reply";
    case timing::during_swap_wait: return "during the swap wait";
    case timing::before_repaint: return "before the repaint reply";
    case timing::after_repaint: return "after the repaint reply";
    case timing::one_per_repaint: return "one before each repaint reply";
    }
    return "";
}

// The uid and port of one press, found on the server's thread once the
// piece's widgets exist.
struct press {
    uint32_t uid;
    uint32_t port;
};
using presses_of = std::function<std::vector<press>(session &)>;

void send_presses(session &s, const std::vector<press> &presses)
{
    for (const press &p : presses)
        s.press(p.uid, p.port);
}

// Scripts the server to send the piece's presses at the chosen moment. The
// presses are those of the first screen the piece showed, as a user sees it.
void script(scripted_server &server, timing when, presses_of first_screen)
{
    auto cache = std::make_shared<std::vector<press>>();
    presses_of presses = [cache, first_screen](session &s) {
        if (cache->empty())
            *cache = first_screen(s);
        return *cache;
    };
    constexpr uint32_t show = ZUVO_REQUEST_SET_VISIBLE_TAB;
    switch (when) {
    case timing::before_show_reply:
    case timing::during_swap_wait:
        server.on(show).nth(0).no_reply().then([when, presses](session &s, const request &r) {
            if (when == timing::before_show_reply)
                send_presses(s, presses(s));
            s.client().reply_error(r.answer_port, ZUVO_NO_ERROR);
            if (when == timing::during_swap_wait)
                send_presses(s, presses(s));
            if (uint32_t port = number_of<show>(r, "notify_port"))
                s.client().notify(port, zuvo::server::scroll_notification(
                                            (ZUVO_UID_TAB << 28) | number_of<show>(r, "tab"), 0, 0,
                                            int32_t(number_of<show>(r, "mode"))));
        });
        break;
    case timing::before_repaint:
        server.on(ZUVO_REQUEST_REPAINT_SCREEN)
            .nth(0)
            .no_reply()
            .then([presses](session &s, const request &r) {
                send_presses(s, presses(s));
                s.client().reply_error(r.answer_port, ZUVO_NO_ERROR);
            });
        break;
    case timing::after_repaint:
        server.on(ZUVO_REQUEST_REPAINT_SCREEN).nth(0).then([presses](session &s, const request &) {
            send_presses(s, presses(s));
        });
        break;
    case timing::one_per_repaint: {
        auto sent = std::make_shared<size_t>(0);
        server.on(ZUVO_REQUEST_REPAINT_SCREEN)
            .no_reply()
            .then([presses, sent](session &s, const request &r) {
                std::vector<press> all = presses(s);
                if (*sent < all.size())
                    s.press(all[*sent].uid, all[*sent].port);
                ++*sent;
                s.client().reply_error(r.answer_port, ZUVO_NO_ERROR);
            });
        break;
    }
    }
}

// Ends a piece that would wait for ever (a press taken for a reply and
// lost): the server asks the client to exit after a generous time.
class watchdog {
public:
    explicit watchdog(scripted_server &server)
        : m_thread([this, &server] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_over; }))
                  server.run_on_server([](session &s) { s.send_exit(); });
          })
    {
    }
    ~watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

// One piece: what it is run with, what is pressed, and what it must give.
struct piece {
    const char *name;
    presses_of presses;
    std::function<std::string(zuvo_system *, const std::string &folder)> run;
    std::string expected; // "@" stands for the folder
};

uint32_t nth_button(session &s, int index) { return s.created(ZUVO_REQUEST_NEW_BUTTON, index); }

// What the ASCII keyboard returns, "(none)" for NULL.
std::string typed_on_keyboard(zuvo_system *system, const std::string &)
{
    char *typed = zuvo_keyboard_intro(system, "");
    std::string text = typed != nullptr ? typed : "(none)";
    free(typed);
    return text;
}

std::vector<piece> pieces()
{
    // Keyboard buttons: Enter, Cancel, then the keys from the top left.
    auto key = [](int cell) { return 2 + cell; };
    return {
        {"dialog",
         [](session &s) {
             return std::vector<press>{{nth_button(s, 1), k_dialog_port},
                                       {nth_button(s, 2), k_dialog_port}};
         },
         [](zuvo_system *system, const std::string &) {
             const zuvo_dialog_button buttons[] = {
                 {0, nullptr, "One", 1}, {0, nullptr, "Two", 2}, {0, nullptr, "Three", 3}};
             return std::to_string(zuvo_show_dialog(system, "Which?", 0, buttons, 3));
         },
         "2"},
        {"keyboard",
         [key](session &s) {
             return std::vector<press>{{nth_button(s, key(0)), k_press_port},
                                       {nth_button(s, key(1)), k_press_port},
                                       {nth_button(s, key(2)), k_press_port},
                                       {nth_button(s, key(0)), k_press_port},
                                       {nth_button(s, 0), k_press_port}};
         },
         typed_on_keyboard, "abca"},
        {"keyboard across a layout switch",
         [key](session &s) {
             // The layout key is the keyboard's last button; the presses
             // after it name keys of the keyboard it replaced.
             return std::vector<press>{{s.created(ZUVO_REQUEST_NEW_BUTTON, -1), k_press_port},
                                       {nth_button(s, key(1)), k_press_port},
                                       {nth_button(s, 0), k_press_port}};
         },
         typed_on_keyboard, "b"},
        {"digit entry",
         [](session &s) {
             // Up on the ones, then confirm: the first press ends the screen.
             return std::vector<press>{{nth_button(s, 2), k_dialog_port},
                                       {nth_button(s, 1), k_dialog_port}};
         },
         [](zuvo_system *system, const std::string &) {
             return std::to_string(zuvo_create_digits(system, "N", 2, 42, 0, 99, ZUVO_STOCK_OK));
         },
         std::to_string(0x10000 + 43)},
        {"file selector",
         [](session &s) {
             return std::vector<press>{{button_named(s, "b"), k_press_port},
                                       {button_named(s, "a"), k_press_port}};
         },
         [](zuvo_system *system, const std::string &folder) {
             char *path = zuvo_select_file(system, folder.c_str(), 0, nullptr);
             std::string chosen = path != nullptr ? path : "(none)";
             free(path);
             return chosen;
         },
         "@/b"},
        {"file selector in pages",
         [](session &s) {
             return std::vector<press>{{button_named(s, "a"), k_press_port},
                                       {button_named(s, "b"), k_press_port}};
         },
         [](zuvo_system *system, const std::string &folder) {
             char *path = zuvo_select_file(system, folder.c_str(), ZUVO_SELECT_PAGES, nullptr);
             std::string chosen = path != nullptr ? path : "(none)";
             free(path);
             return chosen;
         },
         "@/a"},
    };
}

TEST(Interleaving, EveryPressReachesThePieceOnceAndInOrder)
{
    zuvo::testing::temp_folder folder("zuvo-interleaving");
    ASSERT_TRUE(folder.ok());
    for (const char *name : {"a", "b"}) {
        int fd = open((folder.path() + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (const piece &p : pieces()) {
        for (timing when :
             {timing::before_show_reply, timing::during_swap_wait, timing::before_repaint,
              timing::after_repaint, timing::one_per_repaint}) {
            SCOPED_TRACE(std::string(p.name) + ", " + name_of(when));
            connected client;
            ASSERT_NE(client.system, nullptr);
            script(client.server, when, p.presses);
            std::string result;
            {
                watchdog guard(client.server);
                result = p.run(client.system, folder.path());
            }
            std::string expected = p.expected;
            if (expected[0] == '@')
                expected = folder.path() + expected.substr(1);
            EXPECT_EQ(result, expected);
        }
    }
}

// An application that gives its own button a library port: a press that
// comes while a request waits on that port is the application's, handed to
// its callback by the loop, and the request still gets its own reply.
TEST(Interleaving, AnApplicationsPressOnTheReplyPortReachesItsCallback)
{
    connected client;
    ASSERT_NE(client.system, nullptr);
    client.server.on(ZUVO_REQUEST_NEW_TAB).no_reply().then([](session &s, const request &r) {
        s.press(0x10000077, ZUVO_PORT_REPLY);
        s.press(0x10000078, ZUVO_PORT_REPLY);
        s.client().reply_uid(r.answer_port, 0x20000042);
    });
    static std::vector<uint32_t> pressed;
    pressed.clear();
    ASSERT_EQ(wirelet_add_callback(
                  client.system->queue, static_cast<int>(ZUVO_PORT_REPLY),
                  [](int, int, wirelet_connection *c, void *) {
                      int error = 0;
                      wirelet_value *v = wirelet_read_params(c, "lblllll", &error);
                      ASSERT_NE(v, nullptr);
                      pressed.push_back(static_cast<uint32_t>(v[2].value.as_long));
                      free(v);
                  },
                  nullptr),
              0);
    EXPECT_EQ(zuvo_new_tab(client.system, 0), 0x20000042u);
    for (int i = 0; i < 10 && pressed.size() < 2; ++i)
        wirelet_dispatch(client.system->queue);
    EXPECT_EQ(pressed, (std::vector<uint32_t>{0x10000077, 0x10000078}));
}

} // namespace

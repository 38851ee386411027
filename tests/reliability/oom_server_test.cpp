// Out-of-memory paths that talk to a display server: joining it, a request,
// a modal dialog and the manager's start-up, each with every allocation
// failing in turn. The server runs in a child process (its allocations stay
// its own); the client library, the bus and the manager are the statically
// linked code of the allocation seam. Each run must give the path's full
// result or its documented failure, crash nowhere, and leave nothing held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "alloc_seam.hpp"
#include "manager.hpp"
#include "process_tools.hpp"
#include "zuvo.h"

namespace {

using zuvo::testing::fail_each;

// The helper server, started through the emulator when there is one.
class server_process {
public:
    server_process()
    {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
        std::vector<std::string> argv;
        std::istringstream emulator(ZUVO_EMULATOR);
        for (std::string word; emulator >> word;)
            argv.push_back(word);
        argv.emplace_back(ZUVO_OOM_SERVER_PATH);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            std::vector<char *> raw;
            for (auto &word : argv)
                raw.push_back(word.data());
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        m_input = to_child[1];
        // Its "ready" line: it listens on the socket from then on.
        char line[16] = {};
        pollfd ready{from_child[0], POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 30000), 1) << "the server did not start";
        EXPECT_GT(read(from_child[0], line, sizeof line - 1), 0);
        EXPECT_STREQ(line, "ready\n");
        close(from_child[0]);
    }
    ~server_process()
    {
        close(m_input); // its end of input ends it
        EXPECT_EQ(reliability::wait_exit(m_pid, std::chrono::seconds(20)), 0);
    }
    server_process(const server_process &) = delete;
    server_process &operator=(const server_process &) = delete;

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

char g_name[] = "oom";
char *g_argv[] = {g_name, nullptr};

void keep_running(wirelet_connection *, void *) {}

zuvo_system *join() { return zuvo_init_system(0, 1, g_argv); }

// A joined client whose lost connection fails its calls instead of ending
// the process (the bus's default), as an application may choose.
zuvo_system *join_keeping_on()
{
    zuvo_system *system = join();
    if (system != nullptr)
        wirelet_set_closed_connection_callback(system->queue, keep_running, nullptr);
    return system;
}

bool is_error(uint32_t result) { return result > ZUVO_NO_ERROR; }

class ServerFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A server gone in the middle of a run must end a call, not the test.
        signal(SIGPIPE, SIG_IGN);
    }
    server_process m_server;
    zuvo_system *m_system = nullptr;
};

TEST_F(ServerFaults, JoiningGivesARecordOrNull)
{
    size_t injected = fail_each([&] {
        zuvo_system *system = join();
        if (system != nullptr) {
            EXPECT_EQ(system->client_uid, 5u);
            EXPECT_EQ(system->resolution[2], 240);
            EXPECT_EQ(system->resolution[3], 320);
        }
        zuvo_destroy_system(system);
    });
    EXPECT_GE(injected, 5u);
}

// A failed request must not leave its reply behind for the next one: every
// later result is still of the kind its own request asks for.
TEST_F(ServerFaults, RequestsGiveTheirResultOrTheirError)
{
    const std::vector<uint32_t> allowed = {ERROR_NO_MEMORY, ERROR_CANT_SEND_DATA,
                                           ERROR_INCORRECT_ANSWER_FORMAT, ERROR_CANT_READ_DATA};
    auto expect_kind = [&](uint32_t result, uint32_t uid_class, const char *what) {
        if (is_error(result)) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), result), allowed.end())
                << what << std::hex << " 0x" << result;
        } else {
            EXPECT_EQ(ZUVO_UID_CLASS(result), uid_class) << what << std::hex << " 0x" << result;
        }
    };
    size_t injected = fail_each(
        [&] {
            const uint32_t tab = zuvo_new_tab(m_system, 0);
            expect_kind(tab, ZUVO_UID_TAB, "new tab");
            if (is_error(tab))
                return;
            const uint32_t label =
                zuvo_new_label(m_system, 0, tab, 1, 2, 100, 20, "label text", nullptr, 0, 0);
            expect_kind(label, ZUVO_UID_WIDGET, "new label");
            const uint32_t shown = zuvo_set_visible_tab(m_system, 0, tab, 0, 0);
            EXPECT_TRUE(shown == ZUVO_NO_ERROR ||
                        std::find(allowed.begin(), allowed.end(), shown) != allowed.end())
                << std::hex << "0x" << shown;
            const uint32_t again = zuvo_new_tab(m_system, 0);
            expect_kind(again, ZUVO_UID_TAB, "second tab");
        },
        [&] { m_system = join_keeping_on(); }, [&] { zuvo_destroy_system(m_system); });
    EXPECT_GE(injected, 4u);
}

TEST_F(ServerFaults, DialogGivesTheChoiceOrMinusOne)
{
    const zuvo_dialog_button buttons[] = {{ZUVO_STOCK_CANCEL, nullptr, nullptr, 1},
                                          {0, "Go", nullptr, 2}};
    size_t injected = fail_each(
        [&] {
            const int choice = zuvo_show_dialog(m_system, "Question?", 0xB00, buttons, 2);
            // The server presses the latest button made: the second, or the
            // first when the second failed, or none of this dialog.
            EXPECT_TRUE(choice == 2 || choice == 1 || choice == -1) << choice;
        },
        [&] { m_system = join_keeping_on(); }, [&] { zuvo_destroy_system(m_system); });
    EXPECT_GE(injected, 10u);
}

// The manager ends its process when its connection closes, as it must on
// the device; here that would end the test without a verdict. The test is
// linked with the manager's handler wrapped, so that a connection the bus
// closes for want of memory only counts, and the start-up goes on against a
// lost connection, as it does in the moment before the process ends.
int g_closed = 0;

} // namespace

extern "C" void __wrap_cb_closed_connection(wirelet_connection *, void *) { ++g_closed; }

namespace {

TEST_F(ServerFaults, ManagerStartUpBuildsWhatItCan)
{
    zuvo::testing::temp_folder folder("zuvo-oom-manager");
    for (const std::string name : {"a", "b"})
        ASSERT_TRUE(folder.write("programs/" + name + ".app",
                                 "program=" + name + "\nicon=" + name + ".tga\n"));
    const std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    size_t injected = fail_each(
        [&] {
            manager_start(m_system);
            for (wirelet_list_node *node = app_list.first; node; node = node->next) {
                const auto *app = static_cast<manager_app *>(node->data);
                EXPECT_EQ(std::string(app->program) + ".tga", app->icon);
            }
            manager_reset();
        },
        [&] {
            manager_reset();
            m_system = join();
        },
        [&] { zuvo_destroy_system(m_system); });
    EXPECT_GE(injected, 10u);
    EXPECT_GT(g_closed, 0); // some failures do end the connection
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

} // namespace

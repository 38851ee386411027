// Reaping children on SIGCHLD: the handler keeps errno, and a storm of
// ending children during the manager's requests loses or damages nothing.

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "child_process.hpp"
#include "display_fixture.hpp"

namespace manager_test {
namespace {

int own_zombies()
{
    manager_process self_view;
    return self_view.zombies_of(getpid());
}

TEST(KillHandler, ReapsEveryEndedChildAndKeepsErrno)
{
    signal(SIGCHLD, SIG_DFL);
    pid_t children[3];
    for (pid_t &child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(0);
    }
    // Wait until all have ended, without reaping them.
    for (pid_t child : children) {
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    }
    // waitpid ends the handler's loop with -1 and ECHILD; the interrupted
    // code must still see its own error.
    errno = EDOM;
    kill_handler(SIGCHLD);
    EXPECT_EQ(errno, EDOM);
    for (pid_t child : children)
        EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "already reaped";
}

class Storm : public Display {
protected:
    void SetUp() override
    {
        Display::SetUp();
        // The server's thread inherits a blocked SIGCHLD, so every signal
        // lands on the manager's thread, in the middle of its requests.
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &chld, nullptr);
    }
    void unblock()
    {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
    }
    void TearDown() override
    {
        Display::TearDown();
        signal(SIGCHLD, SIG_DFL);
    }
};

TEST_F(Storm, EndingChildrenDuringRequestsDamageNothing)
{
    constexpr int k_apps = 8;
    for (int k = 0; k < k_apps; ++k)
        m_folder.app("a" + std::to_string(k) + ".app", "p" + std::to_string(k),
                     std::string(200, 'x') + std::to_string(k) + ".tga");
    start(320, 240);
    unblock();
    ASSERT_EQ(manager_install_reaper(), 0);

    std::mt19937 random(7);
    constexpr int k_rounds = 30;
    for (int round = 0; round < k_rounds; ++round) {
        for (int i = 0; i < 6; ++i) {
            const unsigned delay = random() % 800;
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                usleep(delay);
                _exit(0);
            }
        }
        manager_show_main(m_record, 1); // nothing runs: a rebuild in place
    }

    // Each build asked for every button once, with its own picture, and the
    // uid that the last reply carried is the one the server handed out.
    const std::vector<request> buttons = m_server->requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(buttons.size(), static_cast<size_t>((k_rounds + 1) * (k_apps + 1)));
    for (const request &r : m_server->requests())
        ASSERT_TRUE(r.well_formed) << zuvo::server::request_name(r.code);
    for (size_t b = 0; b < buttons.size(); ++b) {
        const size_t k = b % (k_apps + 1);
        if (k == k_apps)
            EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[b], "picture"), "shutdown.tga");
        else
            EXPECT_EQ(text_of<ZUVO_REQUEST_NEW_BUTTON>(buttons[b], "picture").size(), 205u);
    }
    const int last = static_cast<int>(buttons.size()) - (k_apps + 1);
    int k = 0;
    for (wirelet_list_node *node = app_list.first; node; node = node->next, ++k)
        EXPECT_EQ(static_cast<manager_app *>(node->data)->button,
                  m_server->created(ZUVO_REQUEST_NEW_BUTTON, last + k));
    EXPECT_EQ(current_tab, m_server->created(ZUVO_REQUEST_NEW_TAB, -1));
    EXPECT_TRUE(eventually([] { return own_zombies() == 0; }));
}

} // namespace
} // namespace manager_test

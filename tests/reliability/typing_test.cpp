// Presses made while an application is held up (stopped for a moment, as a
// flash write or a loaded device does) and a tap as a piece slides in: on
// the real stand-in server, through the pointer FIFO as on the device, none
// of them may be lost.
#include "sim_process.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace reliability {
namespace {

// A sample run against the server; stopped and continued by the test.
class sample {
public:
    sample(const char *program, const std::string &base)
    {
        setenv("ZUVO_BASE_PATH", base.c_str(), 1);
        m_pid = start_under_emulator({program});
        unsetenv("ZUVO_BASE_PATH");
    }
    ~sample()
    {
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    sample(const sample &) = delete;
    sample &operator=(const sample &) = delete;
    void stop() const { kill(m_pid, SIGSTOP); }
    void go_on() const { kill(m_pid, SIGCONT); }

private:
    pid_t m_pid;
};

class Typing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.ok());
        m_fifo = m_dir.file("pointer");
        ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
    }

    // A server at the given slide speed, taking pointer records from the
    // FIFO through the plug-in.
    std::unique_ptr<sim_process> server(const char *move_ms)
    {
        return std::make_unique<sim_process>(std::vector<std::string>{
            "--fifo", m_fifo, "--qvfb", QVFB_PLUGIN_PATH, "--move-ms", move_ms});
    }

    // Taps at each point, in order, without waiting for anyone.
    void tap_all(const std::vector<std::pair<int, int>> &points) const
    {
        std::vector<std::string> words{QVFB_SEND_PATH, m_fifo};
        for (const auto &[x, y] : points)
            for (const char *buttons : {"1", "0"})
                words.insert(words.end(), {std::to_string(x), std::to_string(y), buttons});
        EXPECT_EQ(wait_exit(start_under_emulator(words), 20s), 0);
    }

    static bool ok(const std::string &answer) { return answer.ends_with("ok\n"); }

    zuvo::testing::temp_folder m_dir{"zuvo-typing"};
    std::string m_fifo;
};

// The middle of each key of "abcdef" on the first row of the keyboard at
// 320 x 240.
const std::vector<std::pair<int, int>> k_keys = {{20, 72},  {60, 72},  {100, 72},
                                                 {140, 72}, {180, 72}, {220, 72}};

TEST_F(Typing, SixKeysPressedWhileTheApplicationIsStoppedAllArriveInOrder)
{
    auto sim = server("0");
    sample notes(ZUVO_NOTES_PROGRAM, m_dir.path());
    ASSERT_TRUE(ok(sim->control("wait Edit")));
    ASSERT_TRUE(ok(sim->control("press Edit")));
    ASSERT_TRUE(ok(sim->control("wait arrow_intro.tga")));
    notes.stop();
    tap_all(k_keys);
    notes.go_on();
    ASSERT_TRUE(ok(sim->control("wait abcdef|"))) << sim->control("dump");
    ASSERT_TRUE(ok(sim->control("press arrow_intro.tga")));
    EXPECT_TRUE(ok(sim->control("wait abcdef"))) << sim->control("dump");
}

// The tens of the number sample's digit entry, pressed up six times while
// it is stopped: each press makes a new screen, and all six count.
TEST_F(Typing, SixArrowPressesWhileTheDigitEntryIsStoppedAllCount)
{
    auto sim = server("0");
    sample number(ZUVO_NUMBER_PROGRAM, m_dir.path());
    ASSERT_TRUE(ok(sim->control("wait Set")));
    ASSERT_TRUE(ok(sim->control("press Set")));
    ASSERT_TRUE(ok(sim->control("wait ok.tga")));
    number.stop();
    // The ones digit's up arrow, six times: 50 becomes 56.
    tap_all(std::vector<std::pair<int, int>>(6, {194, 83}));
    number.go_on();
    ASSERT_TRUE(ok(sim->control("wait 6.tga"))) << sim->control("dump");
    ASSERT_TRUE(ok(sim->control("press ok.tga")));
    EXPECT_TRUE(ok(sim->control("wait 56"))) << sim->control("dump");
}

// A tap on a key the moment the keyboard shows, while it still slides in
// at the default speed, types its letter: three runs of three.
TEST_F(Typing, ATapAsTheKeyboardAppearsTypesItsLetter)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        auto sim = server("250");
        // A base folder of its own, so that no note is left from a run before.
        const std::string base = m_dir.path() + "/run" + std::to_string(run);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        sample notes(ZUVO_NOTES_PROGRAM, base);
        ASSERT_TRUE(ok(sim->control("wait Edit")));
        ASSERT_TRUE(ok(sim->control("press Edit")));
        ASSERT_TRUE(ok(sim->control("wait b")));
        ASSERT_TRUE(ok(sim->control("press b")));
        ASSERT_TRUE(ok(sim->control("wait b|"))) << sim->control("dump");
        ASSERT_TRUE(ok(sim->control("press arrow_intro.tga")));
        ASSERT_TRUE(ok(sim->control("gone arrow_intro.tga")));
    }
}

} // namespace
} // namespace reliability

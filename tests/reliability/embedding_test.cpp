// A client whose main loop is libuv's (the uvticker sample) against the
// real stand-in server: timer events and widget events reach it through
// the bus's one descriptor and its timer, and other events by their names.
#include "sim_process.hpp"

#include <fcntl.h>

namespace reliability {
namespace {

// Starts the program with its standard output on a pipe; returns the read end.
pid_t start_with_output(const char *program, int *output)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = start_under_emulator({program}, ends[1]);
    close(ends[1]);
    *output = ends[0];
    return pid;
}

// Reads the program's output until it holds line, or the time is up.
bool output_shows(int fd, std::string &seen, const std::string &line)
{
    auto end = std::chrono::steady_clock::now() + 60s;
    while (seen.find(line + "\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

TEST(Embedding, ClientInLibuvsLoopGetsTimerAndWidgetEvents)
{
    // Strict repaint, so that the sample's screen is checked as a device
    // would show it.
    sim_process sim({"--strict-repaint"});
    int output = -1;
    pid_t ticker = start_with_output(ZUVO_UVTICKER_PROGRAM, &output);
    ASSERT_GT(ticker, 0);
    std::string seen;
    EXPECT_TRUE(output_shows(output, seen, "tick 2")) << seen;
    // The server raised its only client, as it raises the first: an event
    // the sample names with zuvo_event_name().
    EXPECT_TRUE(output_shows(output, seen, "event ZUVO_SR_MOVED_TO_FG")) << seen;
    // The button is on screen once the sample has built it.
    auto end = std::chrono::steady_clock::now() + 60s;
    while (sim.control("press Press me").substr(0, 2) != "ok" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(output_shows(output, seen, "press 1")) << seen;
    EXPECT_EQ(sim.control("press Press me").substr(0, 2), "ok");
    EXPECT_TRUE(output_shows(output, seen, "press 2")) << seen;
    EXPECT_EQ(sim.control("repainted"), "ok\n") << "the count of presses is not repainted";
    EXPECT_TRUE(output_shows(output, seen, "tick 4")) << seen;
    EXPECT_EQ(sim.control("press Exit").substr(0, 2), "ok");
    EXPECT_EQ(wait_exit(ticker, 30s), 0);
    close(output);
}

} // namespace
} // namespace reliability

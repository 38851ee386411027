// A sample application through a restart of the stand-in server: it joins
// the new server by itself, builds its screen and its timer again, and
// still answers its buttons.
#include "sim_process.hpp"

#include <optional>

namespace reliability {
namespace {

// Whether the scene comes to show every one of texts in time.
bool scene_shows(const sim_process &sim, const std::vector<std::string> &texts)
{
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        std::string dump = sim.control("dump");
        bool all = true;
        for (const std::string &text : texts)
            all = all && dump.find(text) != std::string::npos;
        if (all)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Reconnect, TheClockSurvivesARestartOfTheServer)
{
    // The clock's client, its title label and its repeating timer.
    const std::vector<std::string> clock_on_screen{"\"clock\" kind 0", "text \"Clock\"", " repeat"};
    std::optional<sim_process> sim;
    sim.emplace();
    pid_t clock = start_under_emulator({ZUVO_CLOCK_PROGRAM});
    ASSERT_TRUE(scene_shows(*sim, clock_on_screen));

    // As a crash would end it; then a new server on the same socket.
    sim->kill_now();
    sim.reset();
    sim.emplace();
    EXPECT_TRUE(scene_shows(*sim, clock_on_screen)) << sim->control("dump");

    EXPECT_EQ(sim->control("press Exit").substr(0, 2), "ok");
    EXPECT_EQ(wait_exit(clock, 30s), 0);
}

} // namespace
} // namespace reliability

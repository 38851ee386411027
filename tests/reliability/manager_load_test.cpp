// The real manager launching and losing many short-lived applications: each
// press starts a child that ends at once, the server announces the client
// and then drops it. Afterwards no child is left a zombie and the manager
// holds no more descriptors or memory than after the first launches; under
// the sanitizer build it also ends without a leak report.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "process_tools.hpp"
#include "scripted_server.hpp"
#include "temp_folder.hpp"

namespace {

using reliability::descriptors_of;
using zuvo::testing::byte_value;
using zuvo::testing::long_value;
using zuvo::testing::scripted_server;
using zuvo::testing::startup_options;
using zuvo::testing::string_value;

int from_environment(const char *name, int fallback)
{
    const char *text = getenv(name);
    return text && atoi(text) > 0 ? atoi(text) : fallback;
}

// Resident memory of a process in kB, from its status file.
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

size_t lines_of(const std::string &path)
{
    const std::string text = read_file(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ManagerLoad, LaunchingAndLosingManyApplicationsLeavesNothingBehind)
{
    const int launches = from_environment("ZUVO_LOAD_LAUNCHES", ZUVO_LOAD_LAUNCHES_DEFAULT);
    temp_folder folder;
    ASSERT_TRUE(folder.ok());
    folder.app("blink.app", "blink", "blink.tga");
    folder.write("programs/blink", "#!/bin/sh\necho x >> marker\n", true);
    const std::string marker = folder.path() + "/marker";

    startup_options options;
    options.width = 320;
    options.height = 240;
    scripted_server server(options);
    manager_process manager;
    ASSERT_TRUE(manager.start(folder.path(), folder.path() + "/output"));
    ASSERT_TRUE(server.wait_for(ZUVO_REQUEST_REPAINT_SCREEN, 1, std::chrono::seconds(30)));

    const int warm_up = 20;
    int descriptors = 0;
    long resident = 0;
    for (int i = 0; i < launches; ++i) {
        // The application's button of the latest main screen: the shutdown
        // button comes after it.
        server.press(server.created(ZUVO_REQUEST_NEW_BUTTON, -2), 10);
        ASSERT_TRUE(eventually([&] { return lines_of(marker) == static_cast<size_t>(i + 1); }))
            << "launch " << i;
        const uint32_t client = 100 + static_cast<uint32_t>(i);
        size_t repaints = server.requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size();
        // Announced: raised, then the main screen slides away and, once the
        // server reports the slide's end, goes; each step repaints.
        server.send_event(zuvo::server::new_client_event(client, "blink"));
        ASSERT_TRUE(server.wait_for(ZUVO_REQUEST_REPAINT_SCREEN, repaints + 2));
        repaints = server.requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size();
        // Gone: the main screen is built anew, with a new button.
        server.send_event(zuvo::server::destroyed_client_event(client, 0, 0));
        ASSERT_TRUE(server.wait_for(ZUVO_REQUEST_REPAINT_SCREEN, repaints + 1));
        server.clear_requests();
        if (i + 1 == warm_up) {
            ASSERT_TRUE(eventually([&] { return manager.zombie_children() == 0; }));
            descriptors = descriptors_of(manager.pid());
            resident = resident_kb(manager.pid());
        }
    }
    EXPECT_TRUE(eventually([&] { return manager.zombie_children() == 0; }));
    EXPECT_EQ(descriptors_of(manager.pid()), descriptors);
    const long grown = resident_kb(manager.pid()) - resident;
#if !defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds keep freed memory in quarantine; there the leak check
    // at the end is the measure.
    EXPECT_LT(grown, 256) << "kB more resident after " << launches << " launches";
#endif
    std::printf("[ load     ] %d launches, resident %+ld kB, %d descriptors, no zombie\n", launches,
                grown, descriptors);

    // The server's exit event ends the manager normally, which under the
    // sanitizer build runs its leak check.
    server.send_event(zuvo::server::exit_event());
    EXPECT_EQ(manager.wait_exit(std::chrono::seconds(30)), std::optional<int>(0))
        << read_file(folder.path() + "/output");
}

} // namespace

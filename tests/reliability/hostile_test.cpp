// Hostile local clients against the real stand-in server: one that stalls
// in the middle of a frame must hold up neither the other clients nor the
// control channel.
#include "sim_process.hpp"

#include <sys/un.h>

#include "zuvo.h"

namespace reliability {
namespace {

int connect_raw()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/tmp/zuvo_queue");
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(Hostile, StalledFrameHoldsUpNeitherClientsNorControl)
{
    sim_process sim;
    // A request frame (prefix, port long, answer port long) cut short: one
    // byte of the prefix, the prefix, and part of the values.
    const unsigned char frame[] = {0, 10, 3, 0x80, 0, 0, 0x19, 3, 0, 0, 0, 1};
    std::vector<int> stalled;
    for (size_t cut : {size_t(1), size_t(2), size_t(7)}) {
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, frame, cut), static_cast<ssize_t>(cut));
        stalled.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sim.control("dump").empty()) << "the control channel is held";
    zuvo_system *system = zuvo_init_system(ZUVO_CLIENT_APPLICATION, 0, nullptr);
    ASSERT_NE(system, nullptr) << "a new client is held";
    // Generous: a held server never answers; a loaded machine in milliseconds.
    zuvo_set_request_timeout(system, 10000);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);
    zuvo_destroy_system(system);
    for (int fd : stalled)
        close(fd);
    EXPECT_FALSE(sim.control("dump").empty());
}

} // namespace
} // namespace reliability

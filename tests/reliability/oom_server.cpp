// The display server for the out-of-memory tests of the paths that talk to
// one: the scripted server in a process of its own, so that the failing
// allocations of the test process never reach it. It admits every client,
// answers every request, and presses the latest button of a dialog once
// the dialog is shown; should a client wait for a press that never came
// (its repaint was never sent), a press follows when it has sent nothing for
// a while. Prints "ready" once it listens; ends when standard input closes.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "scripted_server.hpp"

using zuvo::testing::request;
using zuvo::testing::scripted_server;
using zuvo::testing::session;

namespace {

constexpr uint32_t k_dialog_port = 0x80000003u;

} // namespace

int main()
{
    scripted_server server;
    server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([](session &s, const request &) {
        if (uint32_t button = s.created(ZUVO_REQUEST_NEW_BUTTON, -1))
            s.press(button, k_dialog_port);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    size_t seen = 0;
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 300) != 0)
            break; // the test has ended (or its end of the pipe is gone)
        const size_t now = server.requests().size();
        if (now == seen && server.client_count() != 0)
            if (uint32_t button = server.created(ZUVO_REQUEST_NEW_BUTTON, -1))
                server.press(button, k_dialog_port);
        seen = now;
    }
    return 0;
}

// The display protocol application developers know best: a round trip of
// libwayland's client (a sync request answered by its done and delete_id
// events) against a libwayland server that runs nothing but its own loop.
#include <stdlib.h>
#include <unistd.h>
#include <wayland-client-core.h>
#include <wayland-server-core.h>

#include "figures.hpp"
#include "support.hpp"

namespace bench {

namespace {

constexpr const char *k_socket_name = "zuvo-bench-wayland";

[[noreturn]] void serve(const char *name)
{
    wl_display *display = wl_display_create();
    if (!display || wl_display_add_socket(display, name) != 0)
        _exit(1);
    wl_display_run(display);
    _exit(0);
}

} // namespace

pid_t start_wayland_server(const char *name)
{
    setenv("XDG_RUNTIME_DIR", scratch_dir().c_str(), 1);
    const pid_t child = fork_child([name] { serve(name); });
    if (!wait_for_listener(scratch_dir() + "/" + name, 10000)) {
        pid_t failed = child;
        stop_child(failed);
        return -1;
    }
    return child;
}

subject_ptr wayland_round_trip()
{
    auto s = std::make_unique<subject>();
    // Both sides find the socket in the runtime folder; ours is the scratch
    // folder, so no session's compositor is ever met.
    setenv("XDG_RUNTIME_DIR", scratch_dir().c_str(), 1);
    pid_t child = fork_child([] { serve(k_socket_name); });
    wl_display *display = nullptr;
    for (int attempt = 0; attempt < 2500 && !display; ++attempt) {
        display = wl_display_connect(k_socket_name);
        if (!display)
            usleep(2000);
    }
    s->finish = [display, child]() mutable {
        if (display)
            wl_display_disconnect(display);
        stop_child(child);
    };
    if (!display) {
        s->error = "libwayland connection failed";
        return s;
    }
    s->step = [display] { return wl_display_roundtrip(display) >= 0; };
    return s;
}

} // namespace bench

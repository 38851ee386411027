/* The same start-up with libwayland's client: connect, ask for the
 * registry and wait for its globals (one round trip), then one round trip
 * more for the wait on the first frame (the server has no compositor, so a
 * sync stands for it), as zuvo_first_repaint.c does a handshake and a
 * repaint. Reports on descriptors 3 and 4 as that program does. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client-core.h>
#include <wayland-client-protocol.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(void)
{
    const long long start = now_ns();
    struct wl_display *display = wl_display_connect(NULL);
    if (display == NULL)
        return 1;
    struct wl_registry *registry = wl_display_get_registry(display);
    if (registry == NULL || wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0)
        return 1;
    const long long took = now_ns() - start;
    if (dprintf(3, "%lld\n", took) < 0)
        return 1;
    close(3);
    char byte;
    while (read(4, &byte, 1) > 0) {
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

/* A minimal application of the client library, for the start-up and memory
 * figures: from main to its first repaint answered. It writes the time that
 * took, in nanoseconds, to descriptor 3, then stays connected until
 * descriptor 4 reaches its end, so that its memory can be read meanwhile. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "zuvo.h"

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv)
{
    const long long start = now_ns();
    zuvo_system *system = zuvo_init_system(0, argc, argv);
    if (system == NULL || zuvo_repaint_screen(system, 0) != ZUVO_NO_ERROR)
        return 1;
    const long long took = now_ns() - start;
    if (dprintf(3, "%lld\n", took) < 0)
        return 1;
    close(3);
    char byte;
    while (read(4, &byte, 1) > 0) {
    }
    zuvo_destroy_system(system);
    return 0;
}

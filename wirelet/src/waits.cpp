// Waits for one port: the loop's pass run until the port's frame comes,
// with the spin that comes before a wait blocks.
#include <sys/syscall.h>

#include "alloc.hpp"
#include "common/io.hpp"
#include "internal.hpp"
#include "pass.hpp"
#include "state.hpp"
#include "wirelet.h"

using namespace wirelet::detail;
using namespace common;

namespace {

// A wait whose peer runs on another CPU gets its answer in microseconds,
// while waking a thread that blocked costs tens of them: so a wait first
// polls without blocking for a while. Never where the
// thread can run on one CPU only (there the peer could not run while it
// spins), and the spin adapts: it grows towards the time answers took and
// shrinks after answers that came too late to be caught, down to none;
// a wait that blocked and was answered soon brings it back.
constexpr unsigned k_spin_most_ns = 50000;

constexpr unsigned k_cpus_look_ns = 100000000;

// Nanoseconds of the monotonic clock, wrapping every four seconds: the
// spin only measures intervals far shorter than that, in 32-bit
// arithmetic, which the device does cheaply.
unsigned monotonic_ns()
{
    timespec now = clock_now();
    return static_cast<unsigned>(now.tv_sec) * 1000000000u + static_cast<unsigned>(now.tv_nsec);
}

// The budget for a wait that took took ns: twice that, at most the most.
unsigned twice_capped(unsigned took)
{
    return took < k_spin_most_ns / 2 ? took * 2 : k_spin_most_ns;
}

// What ended a wait, beside the results both waits share: the port's frame
// is held (0), or the loop was stopped before it came.
constexpr int k_wait_stopped = 2;

int wait_for_port(wirelet_connection *connection, int port, int all, long long deadline)
{
    if (!connection || !connection->queue)
        return -1;
    if (port == 0)
        return -2;
    wirelet_queue *queue = connection->queue;
    if (!queue->fds && !rebuild_poll_set(queue))
        return -1;
    bool was_running = queue->running != 0;
    queue->running = 1;
    pass_scope scope(wirelet::detail::state_of(queue));
    connection_watch watch(connection);
    int result = 0;
    for (;;) {
        wirelet_ready_message message;
        int read = read_message(queue, &message, all, &watch, deadline);
        if (read <= 0) {
            result = read == 0 ? k_wait_stopped : read;
            break;
        }
        if (read == k_deadline_passed) {
            result = 1;
            break;
        }
        if (message.port == port && message.connection == connection)
            break;
        if (all || message.port == 0) {
            wirelet_do_callback(queue, &message);
        } else {
            wirelet_message_element *element =
                wirelet_create_receive_message_element(message.connection, message.port);
            // Held on the list of the connection it came from, so that it
            // is replayed in that connection's turns and as that
            // connection's: a callback that answers it answers its sender.
            if (element && !hold_back(message.connection, element))
                wirelet_destroy_message_element(element);
        }
        if (watch.gone) {
            result = -1;
            break;
        }
        if (!queue->running) {
            result = k_wait_stopped;
            break;
        }
        // Other messages that keep coming do not stretch a bounded wait.
        if (deadline != k_no_deadline && now_ms() >= deadline) {
            result = 1;
            break;
        }
    }
    queue->running = was_running && queue->running ? 1 : 0;
    return watch.gone ? -1 : result;
}

} // namespace

namespace wirelet::detail {

// Spins, looking at the set without waiting. Returns the count of ready
// entries the last look found; 0 when the spin found nothing or did not
// start. begun is set (non-zero) when the wait is timed for
// learn_from_block().
int spin(queue_state *state, int all, unsigned &begun)
{
    if (state->spin_off)
        return 0;
    // The allowed CPUs may change under a running process: they are counted
    // again every tenth of a second while the wait may spin, and every
    // 1024th wait while it may not (without reading the clock, which would
    // cost a wait on one CPU for nothing).
    if (!state->spin_cpus) {
        if (++state->waits_unlooked < 1024)
            return 0;
        state->waits_unlooked = 0;
        state->spin_cpus = on_several_cpus();
        if (!state->spin_cpus)
            return 0;
    }
    unsigned now = monotonic_ns() | 1;
    if (now - state->cpus_looked_ns > k_cpus_look_ns) {
        state->cpus_looked_ns = now;
        if (!(state->spin_cpus = on_several_cpus()))
            return 0;
    }
    begun = now;
    if (state->spin_budget_ns == 0)
        return 0;
    ++state->spins;
    do {
        int found = wait_ready(state, all, 0);
        if (found > 0) {
            // Caught: the next spin may last twice as long as this one did.
            unsigned budget = twice_capped(monotonic_ns() - begun);
            if (budget > state->spin_budget_ns)
                state->spin_budget_ns = budget;
            begun = 0;
            return found;
        }
    } while (monotonic_ns() - begun < state->spin_budget_ns);
    return 0;
}

// After a wait that blocked: an answer that came within the longest spin
// would have been caught by a longer one; one that came later halves it.
void learn_from_block(queue_state *state, unsigned begun)
{
    unsigned took = monotonic_ns() - begun;
    unsigned budget = took < k_spin_most_ns ? twice_capped(took) : state->spin_budget_ns / 2;
    state->spin_budget_ns = budget < 1000 ? 0 : budget;
}

} // namespace wirelet::detail

extern "C" {

int wirelet_wait_for_port(wirelet_connection *connection, int port, int all)
{
    // This wait reports a stop as it reports the frame, as it always has.
    int result = wait_for_port(connection, port, all, k_no_deadline);
    return result == k_wait_stopped ? 0 : result;
}

int wirelet_wait_for_port_timeout(wirelet_connection *connection, int32_t port, int all,
                                  int timeout_ms)
{
    long long deadline = timeout_ms < 0 ? k_no_deadline : now_ms() + timeout_ms;
    return wait_for_port(connection, port, all, deadline);
}

} // extern "C"

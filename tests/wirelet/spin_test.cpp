// The gate of the spin before a wait blocks: never on one allowed CPU,
// also when the allowed CPUs shrink under a running queue; on two, once an
// answer has come soon; never with WIRELET_NO_SPIN. Whether a wait spun is
// read from the queue's private count, since no figure may be timed here.
// Issue 27.
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "state.hpp"

using namespace wirelet_test;

namespace {

// The first count CPUs the process may run on; fewer when it has fewer.
cpu_set_t first_cpus(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return chosen;
}

// Waits for answers that are already there when each wait begins, so that
// any spin catches them at once, however loaded the machine.
void answered_waits(socketpair_link &link, int count)
{
    for (int i = 0; i < count; ++i) {
        link.peer_write(message_frame(99, i));
        ASSERT_EQ(wirelet_wait_for_port(link.connection, 99, 0), 0);
        wirelet_value answer;
        wirelet_read_data(link.connection, &answer);
        EXPECT_EQ(answer.value.as_long, i);
    }
}

unsigned spins_of(wirelet_queue *queue) { return wirelet::detail::state_of(queue)->spins; }

} // namespace

TEST(SpinGate, SpinsOnlyOnTwoCpusOrMoreAndNeverWhenSwitchedOff)
{
    cpu_set_t two = first_cpus(2);
    if (CPU_COUNT(&two) < 2)
        GTEST_SKIP() << "the tests run on one CPU";
    struct gate_case {
        const char *name;
        int cpus;     // allowed to the waiting thread when the queue is made
        bool off;     // WIRELET_NO_SPIN=1 when the queue is made
        int narrowed; // allowed after the first waits; 0 unchanged
        bool spins;   // the waits after that spin
    };
    const gate_case cases[] = {
        {"one CPU", 1, false, 0, false},
        {"two CPUs", 2, false, 0, true},
        {"two CPUs, switched off", 2, true, 0, false},
        {"two CPUs, then one", 2, false, 1, false},
    };
    for (const gate_case &c : cases) {
        SCOPED_TRACE(c.name);
        // On a thread of its own, whose allowed CPUs the case sets.
        std::thread waiter([&c] {
            cpu_set_t cpus = first_cpus(c.cpus);
            ASSERT_EQ(sched_setaffinity(0, sizeof cpus, &cpus), 0);
            if (c.off)
                setenv("WIRELET_NO_SPIN", "1", 1);
            socketpair_link link;
            unsetenv("WIRELET_NO_SPIN");
            answered_waits(link, 10);
            if (c.narrowed) {
                cpu_set_t fewer = first_cpus(c.narrowed);
                ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
                // The allowed CPUs are looked at again every tenth of a
                // second.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                answered_waits(link, 1);
                wirelet::detail::state_of(link.queue)->spins = 0;
                answered_waits(link, 10);
            }
            if (c.spins)
                EXPECT_GT(spins_of(link.queue), 0u);
            else
                EXPECT_EQ(spins_of(link.queue), 0u);
        });
        waiter.join();
    }
}

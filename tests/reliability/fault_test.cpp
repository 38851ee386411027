// Faults on the way: transfers cut into the smallest pieces, signals
// interrupting every system call, a peer that dies in the middle of a frame,
// and the display server dying while a modal piece waits.
#include "kit.hpp"
#include "sim_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "wirelet.h"
#include "zuvo.h"

namespace {

using namespace reliability;

int g_closed = 0;
void count_closed(wirelet_connection *, void *) { ++g_closed; }

// A queue with one connection over a socketpair; the other end is the
// peer's, for a child process. Closed connections are counted.
struct pair_link : zuvo::testing::bus_pair {
    explicit pair_link(int buffer_size = 0)
    {
        EXPECT_TRUE(ok());
        for (int end : {connection->fd, peer})
            if (buffer_size) {
                setsockopt(end, SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
                setsockopt(end, SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
            }
        wirelet_set_closed_connection_callback(queue, count_closed, nullptr);
        g_closed = 0;
    }
};

bool read_exactly(int fd, unsigned char *buffer, size_t count)
{
    for (size_t got = 0; got < count;) {
        ssize_t n = read(fd, buffer + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool write_in_pieces(int fd, const unsigned char *data, size_t count, size_t piece)
{
    for (size_t done = 0; done < count;) {
        ssize_t n = write(fd, data + done, std::min(piece, count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The peer: sends every frame back as it came, in small writes, until the
// stream ends.
[[noreturn]] void echo_peer(int fd)
{
    std::vector<unsigned char> frame(WIRELET_FRAME_SIZE);
    for (;;) {
        if (!read_exactly(fd, frame.data(), 2))
            _exit(0);
        size_t payload = static_cast<size_t>(frame[0] << 8 | frame[1]);
        if (!read_exactly(fd, frame.data() + 2, payload) ||
            !write_in_pieces(fd, frame.data(), payload + 2, 701))
            _exit(1);
    }
}

// Interrupts the test's thread with a signal whose handler does nothing and
// does not restart calls, so that every blocking call sees EINTR.
class signal_storm {
public:
    explicit signal_storm(bool on)
    {
        if (!on)
            return;
        struct sigaction action {};
        action.sa_handler = [](int) { s_delivered.fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &m_old);
        pthread_t target = pthread_self();
        m_thread = std::thread([this, target] {
            while (!m_stop.load()) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~signal_storm()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        sigaction(SIGUSR1, &m_old, nullptr);
    }
    static std::atomic<long> s_delivered;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    struct sigaction m_old {};
};
std::atomic<long> signal_storm::s_delivered{0};

TEST(Faults, LargestFramesArriveOnceAndWholeThroughShortTransfersAndSignals)
{
    struct transfer_case {
        const char *name;
        int buffer_size; // 0: the system's default
        bool storm;
    };
    const transfer_case cases[] = {
        {"tiny socket buffers", 1, false},
        {"signal storm", 0, true},
        {"tiny buffers and signal storm", 1, true},
    };
    constexpr int k_frames = 24;
    // The largest blob that fits one frame beside the two ports.
    constexpr unsigned k_blob = WIRELET_MAX_PAYLOAD - 10 - 3;
    for (const transfer_case &c : cases) {
        SCOPED_TRACE(c.name);
        pair_link link(c.buffer_size);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(link.connection->fd);
            echo_peer(link.peer);
        }
        close(link.peer);
        link.peer = -1;
        const long delivered_before = signal_storm::s_delivered.load();
        {
            signal_storm storm(c.storm);
            std::vector<unsigned char> blob(k_blob);
            for (int i = 0; i < k_frames; ++i) {
                SCOPED_TRACE(i);
                for (unsigned b = 0; b < k_blob; ++b)
                    blob[b] = static_cast<unsigned char>(b * 7 + static_cast<unsigned>(i));
                const int port = 1000 + i;
                ASSERT_EQ(wirelet_start_message(link.connection, port, 0), 1);
                ASSERT_EQ(wirelet_write_blob(link.connection, blob.data(), k_blob), 0);
                ASSERT_EQ(wirelet_send(link.connection), 0);
                ASSERT_EQ(wirelet_wait_for_port(link.connection, port, 0), 0);
                int error = 0;
                wirelet_value *values = wirelet_read_params(link.connection, "ln", &error);
                ASSERT_NE(values, nullptr) << error;
                EXPECT_EQ(values[1].length, k_blob);
                EXPECT_EQ(memcmp(values[1].value.as_pointer, blob.data(), k_blob), 0);
                free(values);
            }
        }
        if (c.storm) {
            EXPECT_GT(signal_storm::s_delivered.load() - delivered_before, 0);
        }
        // Nothing held back, nothing more to come: no frame was duplicated.
        EXPECT_EQ(link.connection->pending.first, nullptr);
        pollfd entry{link.connection->fd, POLLIN, 0};
        EXPECT_EQ(poll(&entry, 1, 50), 0);
        EXPECT_EQ(g_closed, 0);
        shutdown(link.connection->fd, SHUT_WR);
        EXPECT_EQ(wait_exit(child, 20s), 0);
    }
}

TEST(Faults, PeerDyingMidFrameClosesTheConnectionOnce)
{
    // A complete frame on another port first, then the frame that is cut.
    const unsigned char held[] = {0, 10, 3, 0, 0, 0, 7, 3, 0, 0, 0, 0};
    const unsigned char cut[] = {0, 20, 3, 0, 0, 0, 5, 3, 0, 0, 0, 0, 4, 'a', 'b', 'c'};
    struct death_case {
        const char *name;
        size_t cut_after; // bytes of cut written before the peer dies
        bool held_first;
    };
    const death_case cases[] = {
        {"inside the length", 1, false},
        {"after the length", 2, false},
        {"inside the port", 4, true},
        {"inside the values", sizeof cut, true},
    };
    for (const death_case &c : cases) {
        SCOPED_TRACE(c.name);
        const int descriptors = descriptors_of(getpid());
        {
            pair_link link;
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(link.connection->fd);
                if (c.held_first)
                    write_in_pieces(link.peer, held, sizeof held, 3);
                write_in_pieces(link.peer, cut, c.cut_after, 1);
                _exit(0);
            }
            close(link.peer);
            link.peer = -1;
            const int fd = link.connection->fd;
            // The connection goes away inside the wait; the wait says so.
            EXPECT_EQ(wirelet_wait_for_port(link.connection, 5, 0), -1);
            EXPECT_EQ(g_closed, 1);
            EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the socket stays open";
            EXPECT_EQ(link.queue->connections.first, nullptr);
            EXPECT_EQ(wait_exit(child, 10s), 0);
        }
        EXPECT_EQ(descriptors_of(getpid()), descriptors);
    }
}

// A client showing a dialog, for a child process: 255 (the bus's default
// when the server's connection hangs up) or, with keep_running, what the
// dialog returned once the connection was gone, plus 100.
int dialog_client(bool keep_running)
{
    char name[] = "modal";
    char *argv[] = {name, nullptr};
    zuvo_system *system = zuvo_init_system(0, 1, argv);
    if (!system)
        return 10;
    if (keep_running)
        wirelet_set_closed_connection_callback(system->queue, nullptr, nullptr);
    const zuvo_dialog_button buttons[] = {{ZUVO_STOCK_OK, nullptr, nullptr, 1},
                                          {ZUVO_STOCK_CANCEL, nullptr, nullptr, 2}};
    int chosen = zuvo_show_dialog(system, "Keep waiting?", 0, buttons, 2);
    return 100 + chosen;
}

TEST(Faults, ServerDyingWhileADialogWaits)
{
    struct modal_case {
        const char *name;
        bool keep_running;
        int status;
    };
    const modal_case cases[] = {
        {"default hang-up handling ends the process", false, 255},
        {"without it the dialog returns -1", true, 99},
    };
    for (const modal_case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_process sim;
        ASSERT_GT(sim.pid(), 0);
        std::fflush(stdout);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(dialog_client(c.keep_running));
        // Waiting once the dialog's text is on the screen.
        bool shown = false;
        for (int i = 0; i < 1000 && !shown; ++i) {
            shown = sim.control("dump").find("Keep waiting?") != std::string::npos;
            if (!shown)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(shown);
        std::this_thread::sleep_for(20ms);
        sim.kill_now();
        EXPECT_EQ(wait_exit(child, 20s), c.status);
    }
}

} // namespace

// Shared helpers of the bus tests on the tests' kit: temporary socket paths,
// connections over socketpairs, and raw frame building.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "kit.hpp"
#include "wirelet.h"

namespace wirelet_test {

using bytes = std::vector<unsigned char>;

inline int open_descriptor_count() { return zuvo::testing::open_descriptors(); }

// The ways a queue can wait for readiness. Every loop suite runs over each
// of them from this one table: a queue takes its back end when its poll set
// is first adopted, and WIRELET_NO_EPOLL then chooses poll(2), so the
// fixture sets the switch before any queue of the case is made and clears
// it after the case.
enum class back_end { poll, epoll };
inline constexpr back_end k_back_ends[] = {back_end::poll, back_end::epoll};

// The name ctest gives each case: Suite.Case/poll, Suite.Case/epoll.
inline void PrintTo(back_end which, std::ostream *out)
{
    *out << (which == back_end::poll ? "poll" : "epoll");
}

struct over_back_ends : testing::TestWithParam<back_end> {
    over_back_ends()
    {
        if (GetParam() == back_end::poll)
            setenv("WIRELET_NO_EPOLL", "1", 1);
        else
            unsetenv("WIRELET_NO_EPOLL");
    }
    ~over_back_ends() override { unsetenv("WIRELET_NO_EPOLL"); }
    over_back_ends(const over_back_ends &) = delete;
    over_back_ends &operator=(const over_back_ends &) = delete;
};

// A temporary folder for socket paths, removed with what it holds.
class temp_dir {
public:
    temp_dir() { EXPECT_TRUE(m_folder.ok()); }
    std::string file(const char *name) const { return m_folder.file(name); }

private:
    zuvo::testing::temp_folder m_folder{"wirelet-test"};
};

// A queue (a server's, for its own connection to compose in) with one
// socket connection whose peer end the test reads and writes directly.
struct socketpair_link : zuvo::testing::bus_pair {
    socketpair_link() { EXPECT_TRUE(ok()); }

    void peer_write(const bytes &data) const
    {
        ASSERT_EQ(write(peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    // Fills the connection's socket until it takes not one byte more, as a
    // peer that stopped reading leaves it. Returns the count written, which
    // the peer reads before anything sent later.
    size_t fill_socket() const
    {
        const bytes filler(4096, 0xEE);
        size_t total = 0;
        for (size_t piece : {filler.size(), size_t{1}}) {
            for (;;) {
                ssize_t n = send(connection->fd, filler.data(), piece, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                total += static_cast<size_t>(n);
            }
        }
        return total;
    }
    // Reads exactly count bytes from the peer end, or fewer at its end.
    bytes peer_read(size_t count) const
    {
        bytes data(count);
        size_t got = 0;
        while (got < count) {
            ssize_t n = read(peer, data.data() + got, count - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        return data;
    }
};

// Value encoders for hand-made frames.
inline bytes enc_long(int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    return {3, static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
            static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
}
inline bytes enc_byte(uint8_t v) { return {1, v}; }
inline bytes enc_string(const char *text)
{
    size_t length = strlen(text);
    bytes out(length + 2, 0);
    out[0] = 4;
    memcpy(out.data() + 1, text, length);
    return out;
}

inline bytes frame_of(std::initializer_list<bytes> values)
{
    bytes payload;
    for (const bytes &value : values)
        payload.insert(payload.end(), value.begin(), value.end());
    bytes frame{static_cast<unsigned char>(payload.size() >> 8),
                static_cast<unsigned char>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline bytes message_frame(int32_t port, int32_t answer, std::initializer_list<bytes> body = {})
{
    bytes payload_values = enc_long(port);
    bytes answer_bytes = enc_long(answer);
    payload_values.insert(payload_values.end(), answer_bytes.begin(), answer_bytes.end());
    for (const bytes &value : body)
        payload_values.insert(payload_values.end(), value.begin(), value.end());
    return frame_of({payload_values});
}

// Loads a payload into a connection as a held frame, ready for decoding.
inline void hold_payload(wirelet_connection *connection, const bytes &payload)
{
    free(connection->receive_buffer);
    connection->receive_buffer = static_cast<unsigned char *>(malloc(payload.size() + 2));
    connection->receive_buffer[0] = static_cast<unsigned char>(payload.size() >> 8);
    connection->receive_buffer[1] = static_cast<unsigned char>(payload.size() & 0xFF);
    if (!payload.empty())
        memcpy(connection->receive_buffer + 2, payload.data(), payload.size());
    connection->receive_length = static_cast<int>(payload.size());
    connection->read_pos = 2;
    connection->receive_state = WIRELET_RECEIVE_COMPLETE;
}

inline bytes composed_payload(const wirelet_connection *connection)
{
    return bytes(connection->send_buffer + 2,
                 connection->send_buffer + 2 + connection->send_length);
}

} // namespace wirelet_test

// Runs the suite's cases once per back end of the table.
#define WIRELET_OVER_BACK_ENDS(suite)                                                              \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(wirelet_test::k_back_ends))

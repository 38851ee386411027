// ZUVO_DEBUG=1: every request this process sends and every reply, event and
// notification the library reads, decoded on standard error with the same
// names and values as the stand-in server's trace. Unset, each hook costs
// one test of a flag.
#include "internal.hpp"

#include "zuvo_protocol/packed.hpp"

#include <cstdio>
#include <cstdlib>
#include <time.h>

namespace zuvo::detail {

bool g_debug = false;

namespace {

int64_t g_start_ms = 0;

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The longest request (a window definition) has about 40 values; more are
// not printed.
constexpr size_t k_max_values = 64;

struct decoded {
    protocol::shown_value values[k_max_values];
    size_t count = 0;
};

void decode(const unsigned char *frame, size_t length, decoded &out)
{
    protocol::payload_reader reader(frame + 2, length);
    while (out.count < k_max_values && reader.next(out.values[out.count]))
        ++out.count;
}

void print(const char *arrow, const protocol::fixed_text &line)
{
    std::fprintf(stderr, "zuvo: %6lld %s %s%s\n", static_cast<long long>(now_ms() - g_start_ms),
                 arrow, line.c_str(), line.truncated() ? "..." : "");
}

} // namespace

void debug_start()
{
    const char *value = std::getenv("ZUVO_DEBUG");
    g_debug = value != nullptr && value[0] == '1' && value[1] == '\0';
    if (g_debug)
        g_start_ms = now_ms();
}

void debug_sent(const wirelet_connection *c)
{
    if (c == nullptr || c->send_buffer == nullptr)
        return;
    // After the send the buffer still holds the frame, its length in front.
    size_t length = size_t(c->send_buffer[0]) << 8 | c->send_buffer[1];
    decoded d;
    decode(c->send_buffer, length, d);
    if (d.count < 2)
        return;
    char buffer[1024];
    protocol::fixed_text line(buffer, sizeof buffer);
    protocol::append_packed_request_line(line, d.values[0].number, d.values[1].number,
                                         d.values + 2, d.count - 2);
    print("->", line);
}

void debug_received(const wirelet_connection *c, protocol::route via)
{
    if (c == nullptr || c->receive_buffer == nullptr)
        return;
    decoded d;
    decode(c->receive_buffer, size_t(c->receive_length), d);
    if (d.count < 2)
        return;
    char buffer[1024];
    protocol::fixed_text line(buffer, sizeof buffer);
    uint32_t port = d.values[0].number;
    if (via == protocol::route::reply)
        protocol::append_reply_line(line, port, d.count > 2 ? d.values[2].number : 0,
                                    d.count > 3 ? d.values[3].number : 0);
    else
        protocol::append_packed_message_line(line, via, port, d.values + 2, d.count - 2);
    print("<-", line);
}

} // namespace zuvo::detail

// zuvo_debug.so: the decoding half of the client library's debug trace,
// loaded by libzuvo only when ZUVO_DEBUG=1, so that the library itself
// carries neither the protocol's names nor the printer. It prints by the
// same table and printer as the stand-in server's trace, so each line reads
// as the server's for the same message.
#include "zuvo_protocol/describe.hpp"

#include <cstdio>
#include <time.h>

namespace {

namespace protocol = zuvo::protocol;

// The longest request (a window definition) has about 40 values; more are
// not printed.
constexpr size_t k_max_values = 64;

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Lines count from the first one, which start-up sends.
long long g_start_ms = -1;

} // namespace

// frame: the prefix and the payload of a message; via: -1 for a request
// this process sent, else the route (zuvo::protocol::route) it was read on.
extern "C" __attribute__((visibility("default"))) void zuvo_debug_line(const unsigned char *frame,
                                                                       size_t length, int via)
{
    long long now = now_ms();
    if (g_start_ms < 0)
        g_start_ms = now;
    protocol::shown_value values[k_max_values];
    size_t count = 0;
    protocol::payload_reader reader(frame + 2, length);
    while (count < k_max_values && reader.next(values[count]))
        ++count;
    if (count < 2)
        return;
    char buffer[1024];
    protocol::fixed_text line(buffer, sizeof buffer);
    uint32_t port = values[0].number;
    auto value_at = [&](size_t i) { return values[2 + i]; };
    if (via < 0)
        protocol::append_request_line(line, port, values[1].number, count - 2, value_at);
    else if (static_cast<protocol::route>(via) == protocol::route::reply)
        protocol::append_reply_line(line, port, count > 2 ? values[2].number : 0,
                                    count > 3 ? values[3].number : 0);
    else
        protocol::append_message_line(line, static_cast<protocol::route>(via), port, count - 2,
                                      value_at);
    std::fprintf(stderr, "zuvo: %6lld %s %s%s\n", now - g_start_ms, via < 0 ? "->" : "<-",
                 line.c_str(), line.truncated() ? "..." : "");
}

// The client's wait for a reply while the server sends other messages first:
// an arbitrary sequence of frames on the library's ports (0, events, a
// widget port, an application port, one without a callback), then the reply.
// During the wait only port 0 is dispatched; everything else is held back
// and replayed, in arrival order, once the wait is over. Every frame must
// reach its callback exactly once, whole, and in that order; the reply's
// code must come back.
#include "common.hpp"

#include <fcntl.h>

#include <string>
#include <vector>

#include "zuvo.h"

namespace {

constexpr int32_t k_ports[] = {0, static_cast<int32_t>(ZUVO_PORT_EVENT),
                               static_cast<int32_t>(0x80000002u), 10, 0x7FFFFFF0};

struct seen {
    int port;
    int answer;
    std::string rest;
    bool operator==(const seen &other) const
    {
        return port == other.port && answer == other.answer && rest == other.rest;
    }
};

std::vector<seen> g_seen;

void record(int port, int answer, wirelet_connection *connection, void *)
{
    const auto *frame = connection->receive_buffer;
    const int end = connection->receive_length + 2;
    fuzz::check(connection->read_pos >= 2 && connection->read_pos <= end);
    g_seen.push_back({port, answer,
                      std::string(reinterpret_cast<const char *>(frame) + connection->read_pos,
                                  static_cast<size_t>(end - connection->read_pos))});
}

void put_long(std::string &out, uint32_t value)
{
    out += '\x03';
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void put_frame(std::string &stream, const std::string &payload)
{
    stream += static_cast<char>(payload.size() >> 8);
    stream += static_cast<char>(payload.size() & 0xFF);
    stream += payload;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null = open("/dev/null", O_WRONLY); // error names the library prints
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole stream is written before the wait; it must fit the socket.
    if (size < 4 || size > 32 * 1024)
        return 0;
    const uint32_t code = 0xC0000000u | data[0] | uint32_t{data[1]} << 8;
    size_t at = 2;
    std::string stream;
    std::vector<seen> during, after;
    while (at + 2 <= size) {
        const int32_t port = k_ports[data[at] % std::size(k_ports)];
        const int32_t answer = static_cast<int8_t>(data[at + 1]);
        size_t length = at + 2 < size ? data[at + 2] % 64 : 0;
        at += 3;
        if (length > size - at)
            length = at < size ? size - at : 0;
        std::string payload;
        put_long(payload, static_cast<uint32_t>(port));
        put_long(payload, static_cast<uint32_t>(answer));
        const std::string rest(reinterpret_cast<const char *>(data) + at, length);
        payload += rest;
        at += length;
        put_frame(stream, payload);
        (port == 0 ? during : after).push_back({port, answer, rest});
    }
    std::string reply;
    put_long(reply, ZUVO_PORT_REPLY);
    put_long(reply, 0);
    put_long(reply, ZUVO_SR_ERROR);
    put_long(reply, code);
    put_frame(stream, reply);

    fuzz::link link;
    for (int32_t port : k_ports)
        if (port != 0x7FFFFFF0)
            fuzz::check(wirelet_add_callback(link.queue, port, record, nullptr) == 0);
    link.queue->default_callback = record; // the port nobody registered
    fuzz::check(write(link.peer, stream.data(), stream.size()) ==
                static_cast<ssize_t>(stream.size()));

    g_seen.clear();
    zuvo_system system{};
    system.connection = link.connection;
    system.queue = link.queue;
    fuzz::check(zuvo_wait_for_error(&system, ZUVO_PORT_REPLY) == code);
    fuzz::check(g_seen == during);

    g_seen.clear();
    wirelet_run_pending_callbacks(link.queue, link.connection);
    fuzz::check(g_seen == after);
    fuzz::check(link.connection->pending.first == nullptr);
    return 0;
}

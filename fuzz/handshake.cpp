// The handshake reply decoder (zuvo_wait_for_error_2 on the handshake port)
// on an arbitrary reply sent by the peer. Its answer must agree with a
// plain reading of the frame: 0 with the code exactly when the reply starts
// with three longs of which the second is ZUVO_SR_ERROR, 1 otherwise.
#include "common.hpp"

#include "zuvo.h"

namespace {

// The value of the long at offset, when one stands there.
bool long_at(const uint8_t *data, size_t size, size_t offset, uint32_t *value)
{
    if (offset + 5 > size || data[offset] != WIRELET_TYPE_LONG)
        return false;
    *value = uint32_t{data[offset + 1]} << 24 | uint32_t{data[offset + 2]} << 16 |
             uint32_t{data[offset + 3]} << 8 | data[offset + 4];
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size + 5 > WIRELET_MAX_PAYLOAD)
        return 0;
    fuzz::link link;
    const size_t total = size + 5;
    auto *frame = static_cast<unsigned char *>(malloc(total + 2));
    frame[0] = static_cast<unsigned char>(total >> 8);
    frame[1] = static_cast<unsigned char>(total & 0xFF);
    const unsigned char port[5] = {WIRELET_TYPE_LONG, 0x80, 0, 0, 1};
    memcpy(frame + 2, port, sizeof port);
    if (size)
        memcpy(frame + 7, data, size);
    fuzz::check(write(link.peer, frame, total + 2) == static_cast<ssize_t>(total + 2));
    free(frame);
    // The peer's end of the stream: a cut frame must end the wait, not hang it.
    shutdown(link.peer, SHUT_WR);

    zuvo_system system{};
    system.connection = link.connection;
    system.queue = link.queue;
    uint32_t code = 0x12345678;
    const int result = zuvo_wait_for_error_2(&system, ZUVO_PORT_HANDSHAKE, &code);

    uint32_t first = 0, kind = 0, value = 0;
    const bool well_formed = long_at(data, size, 0, &first) && long_at(data, size, 5, &kind) &&
                             long_at(data, size, 10, &value) && kind == ZUVO_SR_ERROR;
    fuzz::check(result == (well_formed ? 0 : 1));
    fuzz::check(code == (well_formed ? value : 0x12345678u));
    return 0;
}

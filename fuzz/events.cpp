// Server events and replies on arbitrary payloads. The first byte picks the
// path: even, zuvo_main_callback on the event or the default port; odd, the
// reply decoder reading a reply frame that the peer sends. A malformed event
// must leave the record as it was and call no callback.
#include "common.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include "zuvo.h"

namespace {

int g_callbacks = 0;

void on_event(zuvo_system *, uint32_t, void *) { ++g_callbacks; }
void on_exit(zuvo_system *, void *) { ++g_callbacks; }
void on_new_client(zuvo_system *, uint32_t, const char *name, void *)
{
    fuzz::check(name != nullptr);
    (void)strlen(name); // the name must end inside the frame
    ++g_callbacks;
}
void on_destroyed_client(zuvo_system *, uint32_t, uint8_t, int flag, void *)
{
    fuzz::check(flag == 0 || flag == 1);
    ++g_callbacks;
}

void event(const uint8_t *payload, size_t size, int port)
{
    static fuzz::link link;
    zuvo_system system{};
    system.connection = link.connection;
    system.queue = link.queue;
    system.event_callback = on_event;
    system.exit_callback = on_exit;
    system.new_client_callback = on_new_client;
    system.destroyed_client_callback = on_destroyed_client;
    zuvo_system before = system;
    fuzz::hold_payload(link.connection, payload, size);
    g_callbacks = 0;
    if (zuvo_main_callback(port, 0, link.connection, &system) != 0) {
        fuzz::check(g_callbacks == 0);
        fuzz::check(memcmp(&before, &system, sizeof system) == 0);
    }
    link.queue->running = 1;
    link.queue->exit_requested = 0;
}

void reply(const uint8_t *payload, size_t size)
{
    if (size + 5 > WIRELET_MAX_PAYLOAD)
        return;
    fuzz::link link;
    // The peer's frame: the reply port, then the fuzzed rest.
    size_t total = size + 5;
    auto *frame = static_cast<unsigned char *>(malloc(total + 2));
    frame[0] = static_cast<unsigned char>(total >> 8);
    frame[1] = static_cast<unsigned char>(total & 0xFF);
    const unsigned char port[5] = {3, 0x80, 0, 0, 3};
    memcpy(frame + 2, port, sizeof port);
    if (size)
        memcpy(frame + 7, payload, size);
    fuzz::check(write(link.peer, frame, total + 2) == static_cast<ssize_t>(total + 2));
    free(frame);
    // A frame that is not the reply leaves the wait for it at the end of the
    // peer's data rather than waiting for a reply that never comes.
    shutdown(link.peer, SHUT_WR);
    zuvo_system system{};
    system.connection = link.connection;
    system.queue = link.queue;
    (void)zuvo_wait_for_error(&system, ZUVO_PORT_REPLY);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Error names printed by the decoder would flood the fuzzer's output.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > WIRELET_MAX_PAYLOAD)
        return 0;
    if (data[0] & 1)
        reply(data + 1, size - 1);
    else
        event(data + 1, size - 1, data[0] & 2 ? 0 : static_cast<int>(ZUVO_PORT_EVENT));
    return 0;
}

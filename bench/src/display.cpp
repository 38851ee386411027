/*
 * Forks a process that acts as display server on one fixed socket path, either the small responder
 * written here or the zuvo_sim executable. The responder is a single event loop whose callback
 * greets a client, makes up a uid or reports success. use_display keeps one shared server and
 * reuses it while the kind stays the same, whereas start_private_display leaves the process to its
 * caller. Either way the shared server is stopped before a new one starts, since both need the
 * same path.
 */
#include "display.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "support.hpp"
#include "wirelet.h"

namespace bench {

namespace {

constexpr const char *k_display_path = "/tmp/zuvo_queue";
// The port and the INIT kind have the same bits but different places: one addresses the frame, the
// other is its first long.
constexpr int32_t k_event_port = int32_t(0x80000000);
constexpr int32_t k_event_init = int32_t(0x80000000);
constexpr int32_t k_event_resolution = int32_t(0x80000002);
constexpr int32_t k_reply_kind_error = int32_t(0x80000001);
constexpr int32_t k_reply_kind_uid = int32_t(0x8000000D);
constexpr int32_t k_success = int32_t(0xC0000000);

// One state serves all clients, so client numbers and uids keep counting across connections.
struct minimal_state {
    wirelet_queue *queue;
    uint32_t next_client = 1;
    uint32_t next_uid = 1;
};

void send_to(wirelet_queue *queue, wirelet_connection *client)
{
    wirelet_server_send(queue->own_connection, client, 0);
}

void reply(wirelet_queue *queue, wirelet_connection *client, int answer_port, int32_t kind,
           int32_t value)
{
    wirelet_connection *own = queue->own_connection;
    wirelet_start_message(own, answer_port, 0);
    wirelet_write_long(own, kind);
    wirelet_write_long(own, value);
    send_to(queue, client);
}

// Sends three messages in order: INIT, resolution, then success on the answer port, so both events
// are sent before the reply the client asked for.
void handshake(minimal_state &state, wirelet_connection *client, int answer_port)
{
    wirelet_connection *own = state.queue->own_connection;
    // INIT: four longs, then a byte and four groups of byte, byte, long.
    wirelet_start_message(own, k_event_port, 0);
    wirelet_write_long(own, k_event_init);
    wirelet_write_long(own, 1);
    wirelet_write_long(own, int32_t(state.next_client++));
    wirelet_write_long(own, 0);
    wirelet_write_long(own, 0);
    wirelet_write_byte(own, 0);
    for (int group = 0; group < 4; ++group) {
        wirelet_write_byte(own, 0);
        wirelet_write_byte(own, 0);
        wirelet_write_long(own, 0);
    }
    send_to(state.queue, client);
    wirelet_start_message(own, k_event_port, 0);
    wirelet_write_long(own, k_event_resolution);
    for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(320), uint16_t(240)})
        wirelet_write_short(own, v);
    send_to(state.queue, client);
    reply(state.queue, client, answer_port, k_reply_kind_error, k_success);
}

// The class a creating request's uid must have, in its top four bits.
int32_t created_uid(minimal_state &state, uint32_t request)
{
    // The counter is shared by all classes and moves on even for requests that create nothing: a
    // tab and then a timer as the first two get 0x20000001 and 0x30000002.
    const uint32_t n = state.next_uid++ & 0xFFFF;
    switch (request) {
    case 0x80000005: // tab
    case 0x8000000C: // visible tab
        return int32_t(0x20000000u | n);
    case 0x8000001A: // timer
        return int32_t(0x30000000u | n);
    case 0x8000000D: // shared-memory block
        return int32_t(n);
    case 0x8000000F: // picture, label, button, colour area, drawable
    case 0x80000011:
    case 0x80000013:
    case 0x80000014:
    case 0x80000015: return int32_t(0x10000000u | n);
    // Zero means nothing was created, and on_request then answers with plain success.
    default: return 0;
    }
}

void on_request(int port, int answer_port, wirelet_connection *client, void *data)
{
    auto &state = *static_cast<minimal_state *>(data);
    const auto request = uint32_t(port);
    if (request == 0x80000000u) {
        handshake(state, client, answer_port);
        return;
    }
    if (answer_port == 0)
        return; // the unanswered parts of a drawable update
    if (int32_t uid = created_uid(state, request))
        reply(state.queue, client, answer_port, k_reply_kind_uid, uid);
    else
        reply(state.queue, client, answer_port, k_reply_kind_error, k_success);
}

void quiet_stdio()
{
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
}

display_kind g_kind = display_kind::none;
pid_t g_pid = -1;

} // namespace

[[noreturn]] void run_minimal_display(const std::string &path)
{
    quiet_stdio();
    minimal_state state;
    state.queue = wirelet_init(path.c_str(), 1);
    if (!state.queue)
        _exit(1);
    // Clients come and go between figures; a departure must not end us.
    wirelet_set_closed_connection_callback(state.queue, nullptr, nullptr);
    // The callback keeps a pointer to this local state, which stays valid because the function
    // ends only through _exit.
    wirelet_set_default_callback(state.queue, on_request, &state);
    wirelet_run_loop(state.queue);
    _exit(0);
}

bool sim_available()
{
#ifdef ZUVO_BENCH_SIM
    return access(ZUVO_BENCH_SIM, X_OK) == 0;
#else
    return false;
#endif
}

void stop_display()
{
    stop_child(g_pid);
    g_kind = display_kind::none;
    unlink(k_display_path);
}

namespace {

pid_t spawn(display_kind kind, const std::vector<std::string> &sim_options = {})
{
    pid_t pid = -1;
    if (kind == display_kind::minimal) {
        pid = fork_child([] { run_minimal_display(k_display_path); });
    } else if (kind == display_kind::sim && sim_available()) {
#ifdef ZUVO_BENCH_SIM
        std::vector<std::string> args = {"zuvo_sim", "--move-ms", "0"};
        args.insert(args.end(), sim_options.begin(), sim_options.end());
        pid = fork_child([&args] {
            quiet_stdio();
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZUVO_BENCH_SIM, argv.data());
            // Reached only if execv fails; the parent notices because no listener appears.
            _exit(127);
        });
#endif
    }
    if (pid < 0)
        return -1;
    // Forking returns before the child listens, so a client connecting without this wait could
    // find no socket.
    if (!wait_for_listener(k_display_path, 10000)) {
        fprintf(stderr, "zuvo_bench: no display server came up on %s\n", k_display_path);
        stop_child(pid);
        unlink(k_display_path);
        return -1;
    }
    return pid;
}

} // namespace

bool use_display(display_kind kind)
{
    // Only the recorded kind and pid are compared; whether the process still runs is not checked.
    if (kind == g_kind && g_pid > 0)
        return true;
    stop_display();
    if (kind == display_kind::none)
        return true;
    g_pid = spawn(kind);
    if (g_pid < 0)
        return false;
    // Recorded only after a successful start, so a failed one leaves none and the next call tries
    // again.
    g_kind = kind;
    return true;
}

pid_t start_private_display(display_kind kind, const std::vector<std::string> &sim_options)
{
    stop_display();
    // The pid is not stored in g_pid, so stop_display will not end this process and the caller
    // must.
    return spawn(kind, sim_options);
}

// Unlinking removes only the name; connections already made through the socket carry on.
void release_display_path() { unlink(k_display_path); }

} // namespace bench

// What developers would otherwise use: a libdbus method call between two
// peers, no bus daemon, answered with as many values as our reply carries.
#include <dbus/dbus.h>
#include <poll.h>
#include <unistd.h>

#include "figures.hpp"
#include "support.hpp"

namespace bench {

namespace {

constexpr const char *k_interface = "org.zuvo.Bench";
constexpr const char *k_method = "Repaint";
constexpr const char *k_object = "/org/zuvo/Bench";

// Runs as a connection filter, ahead of other handlers. Declining a message that isn't the bench
// method leaves it to libdbus's usual processing. The reply carries two uint32 values,
// k_reply_error and then k_no_error.
DBusHandlerResult answer(DBusConnection *connection, DBusMessage *message, void *)
{
    if (!dbus_message_is_method_call(message, k_interface, k_method))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage *reply = dbus_message_new_method_return(message);
    dbus_uint32_t values[2] = {bench::k_reply_error, bench::k_no_error};
    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &values[0], DBUS_TYPE_UINT32, &values[1],
                             DBUS_TYPE_INVALID);
    // Sending takes its own reference to the reply, so ours can go right after; the dispatch loop
    // in serve writes out whatever is still queued.
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

struct peer_server {
    DBusConnection *client = nullptr;
    DBusWatch *watch = nullptr;
};

void on_new_connection(DBusServer *, DBusConnection *connection, void *data)
{
    auto *server = static_cast<peer_server *>(data);
    // Without this reference libdbus would let go of the new connection once the callback returns.
    dbus_connection_ref(connection);
    dbus_connection_add_filter(connection, answer, nullptr, nullptr);
    server->client = connection;
}

// Runs from within dbus_server_set_watch_functions for the watch the listening server already has,
// so state.watch is set before serve first polls. FALSE would mean out of memory.
dbus_bool_t add_watch(DBusWatch *watch, void *data)
{
    if (dbus_watch_get_flags(watch) & DBUS_WATCH_READABLE)
        static_cast<peer_server *>(data)->watch = watch;
    return TRUE;
}

void remove_watch(DBusWatch *, void *) {}

// The serving peer: accept the one connection through the server's watch,
// then let libdbus read, dispatch and write for as long as it lives.
[[noreturn]] void serve(const std::string &address)
{
    DBusError error;
    dbus_error_init(&error);
    DBusServer *server = dbus_server_listen(address.c_str(), &error);
    if (!server)
        _exit(1);
    peer_server state;
    dbus_server_set_new_connection_function(server, on_new_connection, &state, nullptr);
    dbus_server_set_watch_functions(server, add_watch, remove_watch, nullptr, &state, nullptr);
    // poll blocks until a client connects; handling the watch accepts it and calls
    // on_new_connection, which sets state.client and so ends the loop.
    while (!state.client) {
        if (!state.watch)
            _exit(1);
        pollfd entry{dbus_watch_get_unix_fd(state.watch), POLLIN, 0};
        if (poll(&entry, 1, -1) > 0)
            dbus_watch_handle(state.watch, DBUS_WATCH_READABLE);
    }
    // Returns false once the disconnect has been dispatched, so the child exits after the client
    // closes.
    while (dbus_connection_read_write_dispatch(state.client, -1)) {
    }
    _exit(0);
}

} // namespace

subject_ptr dbus_round_trip()
{
    auto s = std::make_unique<subject>();
    const std::string path = scratch_path("dbus_peer");
    unlink(path.c_str());
    const std::string address = "unix:path=" + path;
    pid_t child = fork_child([&] { serve(address); });
    // The peer serves a single connection, so probing it would use it up:
    // retry the real connection until the peer listens.
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = nullptr;
    // 2500 attempts with 2 ms sleeps give the peer about five seconds to start listening.
    for (int attempt = 0; attempt < 2500 && !connection; ++attempt) {
        connection = dbus_connection_open_private(address.c_str(), &error);
        if (!connection) {
            // libdbus expects a cleared error on the next attempt.
            dbus_error_free(&error);
            usleep(2000);
        }
    }
    // Set before the failure check, so the child is stopped even when no connection came up. A
    // private connection must be closed before its last reference is dropped.
    s->finish = [connection, child]() mutable {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        stop_child(child);
    };
    if (!connection) {
        s->error = "dbus connection failed";
        return s;
    }
    s->step = [connection] {
        DBusError failure;
        dbus_error_init(&failure);
        DBusMessage *call = dbus_message_new_method_call(nullptr, k_object, k_interface, k_method);
        // -1 selects libdbus's default timeout. A timeout or an error reply yields null, which
        // fails the step.
        DBusMessage *reply =
            dbus_connection_send_with_reply_and_block(connection, call, -1, &failure);
        dbus_message_unref(call);
        if (!reply) {
            dbus_error_free(&failure);
            return false;
        }
        dbus_message_unref(reply);
        return true;
    };
    return s;
}

} // namespace bench

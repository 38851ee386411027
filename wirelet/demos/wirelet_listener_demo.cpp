// Drives the bus together with pipes between a parent (server) and a child
// (client): listener callbacks on pipes, a listener that removes itself, and
// the difference between waits that watch listeners and waits that do not.
#include "demo_common.hpp"

using namespace demo;

namespace {

// The run passes through these ports in turn: the child's "ping" in the pipe is answered on 6, its
// request on 5 is answered on 7 after "wake" is put in its pipe, and its "ack!" in the pipe is
// answered on 8. The printed texts repeat the numbers literally, so change both together.
enum : int { port_wake = 5, port_pong = 6, port_woken = 7, port_acked = 8 };

// Lives on main's stack and reaches every parent callback as user data; main checks the flags once
// the loop has ended.
struct parent_state {
    wirelet_queue *queue = nullptr;
    int from_child = -1; // read end of the child's pipe
    int to_child = -1;   // write end of the parent's pipe
    // Set by the new-connection callback; on_parent_pipe sends to it without checking for NULL.
    wirelet_connection *client = nullptr;
    bool ping = false, ack = false, stop = false, closed = false;
};

void on_parent_pipe(int fd, int revents, void *data)
{
    auto *s = static_cast<parent_state *>(data);
    // The fifth byte stays zero, so a four-byte word is a terminated string for strcmp.
    char word[5] = {};
    // Every word is exactly four bytes, so one read takes one word even when "ack!" and "stop" lie
    // in the pipe together.
    if (read(fd, word, 4) != 4)
        return;
    step(std::string("listener callback: read \"") + word + "\" (events " +
         std::to_string(revents) + ")");
    // Accepted connections have no send buffer, so the server composes in its own record and names
    // the client as target.
    wirelet_connection *own = s->queue->own_connection;
    if (strcmp(word, "ping") == 0) {
        s->ping = true;
        send_text(own, s->client, port_pong, 0, "pong over the bus");
    } else if (strcmp(word, "ack!") == 0) {
        s->ack = true;
        send_text(own, s->client, port_acked, 0, "your listener ran");
    } else if (strcmp(word, "stop") == 0) {
        s->stop = wirelet_remove_listener(s->queue, fd) == 0;
        step("listener removed itself from inside its callback");
    }
}

void on_wake(int port, int answer, wirelet_connection *connection, void *data)
{
    auto *s = static_cast<parent_state *>(data);
    step("port callback " + std::to_string(port) + ": \"" + read_text(connection) + "\"");
    // Written before the answer goes out, so "wake" is already in the pipe when the child's wait
    // for port 7 ends.
    if (write(s->to_child, "wake", 4) != 4)
        expect(false, "write to the child's pipe");
    // The answer port comes from the child's request, here 7.
    send_text(s->queue->own_connection, connection, answer, 0, "woken");
}

struct child_state {
    int to_parent = -1;
    int calls = 0;
};

void on_child_pipe(int fd, int, void *data)
{
    auto *s = static_cast<child_state *>(data);
    char word[5] = {};
    if (read(fd, word, 4) != 4)
        return;
    ++s->calls;
    step(std::string("listener callback: read \"") + word +
         "\", answers through the parent's pipe");
    // This makes on_parent_pipe send the port 8 message that the child is waiting for.
    if (write(s->to_parent, "ack!", 4) != 4)
        expect(false, "write to the parent's pipe");
}

int run_child(const char *path, int to_parent, int from_parent)
{
    g_side = "child";
    wirelet_queue *queue = wirelet_init(path, 0);
    if (!queue)
        return 1;
    wirelet_connection *c = wirelet_get_first_connection(queue);
    child_state s;
    s.to_parent = to_parent;
    wirelet_add_listener(queue, from_parent, POLLIN, on_child_pipe, &s);

    step("writes \"ping\" into the parent's pipe and waits for port 6");
    expect(write(to_parent, "ping", 4) == 4, "ping written");
    // The last argument 0 means other messages are held back and listeners are not polled.
    expect(wirelet_wait_for_port(c, port_pong, 0) == 0, "wait for port 6");
    // The wait consumes only the port, so the answer port must be read before the text.
    read_answer_port(c);
    step("wait ended with \"" + read_text(c) + "\"");

    step("asks to be woken and waits for port 7 without dispatch: listeners are not watched");
    send_text(c, c, port_wake, port_woken, "wake me through my pipe");
    expect(wirelet_wait_for_port(c, port_woken, 0) == 0, "wait for port 7");
    // "wake" is waiting in the pipe by now, so a count of 0 shows the listener was ignored, not
    // that nothing had come.
    expect(s.calls == 0, "listener not called during a wait without dispatch");

    step("waits for port 8 with dispatch: the listener runs and the parent answers");
    // With 1 the wait polls listeners too, and finds the "wake" left over from the previous step.
    expect(wirelet_wait_for_port(c, port_acked, 1) == 0, "wait for port 8");
    read_answer_port(c);
    step("wait ended with \"" + read_text(c) + "\"");
    expect(s.calls == 1, "listener called once during the wait with dispatch");

    step("writes \"stop\" and hangs up");
    expect(write(to_parent, "stop", 4) == 4, "stop written");
    // "stop" is in the pipe before the hang-up, and the parent's walk
    // meets its listener entry before the accepted connection.
    wirelet_remove_listener(queue, from_parent);
    wirelet_release(queue);
    // After the fork the child counts failures in its own memory, so the exit status carries the
    // result.
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (answers_version(argc, argv, "wirelet_listener_demo"))
        return 0;
    temp_folder folder;
    int child_to_parent[2], parent_to_child[2];
    if (pipe(child_to_parent) != 0 || pipe(parent_to_child) != 0)
        return 1;
    // Listening starts before the fork, so the child's connect cannot come too early.
    wirelet_queue *server = wirelet_init(folder.socket.c_str(), 1);
    if (!server)
        return 1;
    parent_state s;
    s.queue = server;
    s.from_child = child_to_parent[0];
    s.to_child = parent_to_child[1];
    wirelet_set_new_connection_callback(
        server,
        [](wirelet_connection *connection, void *data) {
            static_cast<parent_state *>(data)->client = connection;
            step("new-connection callback: accepted a client");
        },
        &s);
    // Replaces the default callback, which would end the process with status 255 before the checks
    // below.
    wirelet_set_closed_connection_callback(
        server,
        [](wirelet_connection *connection, void *data) {
            static_cast<parent_state *>(data)->closed = true;
            step("closed-connection callback: the client hung up");
            wirelet_exit_loop(connection->queue);
        },
        &s);
    wirelet_add_callback(server, port_wake, on_wake, &s);
    wirelet_add_listener(server, child_to_parent[0], POLLIN, on_parent_pipe, &s);
    step("listens on " + folder.socket + " and on a pipe");

    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(child_to_parent[0]);
        close(parent_to_child[1]);
        // _exit runs no destructors, so the child's copy of folder is never destroyed here.
        _exit(run_child(folder.socket.c_str(), child_to_parent[1], parent_to_child[0]));
    }
    close(child_to_parent[1]);
    close(parent_to_child[0]);

    // Returns once the closed-connection callback has stopped the loop.
    expect(wirelet_run_loop(server) == 0, "server loop ended");
    expect(s.ping, "ping read by the listener");
    expect(s.ack, "the child's listener answered");
    expect(s.stop, "listener removed itself");
    expect(s.closed, "closed-connection callback ran");
    wirelet_release(server);
    // The bus never closes a listener's descriptor, so the pipe ends are closed here.
    close(child_to_parent[0]);
    close(parent_to_child[1]);
    return finish(child, folder);
}

// Drives the bus between a parent (server) and a child (client): port
// callbacks, the default, new-connection, closed-connection and timeout
// callbacks, and waits with and without dispatch, one of them bounded.
#include "demo_common.hpp"

using namespace demo;

namespace {

// The server has callbacks for 10 and 12 but none for 11, which therefore lands in the default
// callback. The client waits for 20, 21 and 22, and nothing is ever sent to 22.
enum : int {
    port_hello = 10,
    port_unknown = 11,
    port_request = 12,
    port_hello_reply = 20,
    port_request_reply = 21,
    port_never_answered = 22,
    port_later = 30,
    port_during = 31,
};

// Filled in by the parent's callbacks and checked by main() once the loop has returned.
struct server_state {
    wirelet_queue *queue = nullptr;
    wirelet_connection *client = nullptr;
    bool accepted = false, hello = false, unknown = false, request = false, closed = false;
    std::vector<int> timeouts;
};

void on_new_connection(wirelet_connection *connection, void *data)
{
    auto *s = static_cast<server_state *>(data);
    s->client = connection;
    s->accepted = true;
    step("new-connection callback: accepted a client");
}

void on_hello(int port, int answer, wirelet_connection *connection, void *data)
{
    auto *s = static_cast<server_state *>(data);
    std::string text = read_text(connection);
    step("port callback " + std::to_string(port) + ": \"" + text + "\", answer on " +
         std::to_string(answer));
    // Holds only when both the text and the answer port came through unchanged.
    s->hello = text == "hello" && answer == port_hello_reply;
    wirelet_connection *own = s->queue->own_connection;
    // Something the client's wait holds back, an event it dispatches at
    // once, then the reply it waits for.
    send_text(own, connection, port_later, 0, "held back until the loop runs");
    send_text(own, connection, 0, 0, "an event on port 0");
    // Goes out last, so the other two messages are already on their way when the client's wait
    // ends. run_child() then checks that port 0 was dispatched and port 30 was not.
    send_text(own, connection, answer, 0, "hello to you");
}

void on_request(int port, int answer, wirelet_connection *connection, void *data)
{
    auto *s = static_cast<server_state *>(data);
    step("port callback " + std::to_string(port) + ": \"" + read_text(connection) + "\"");
    s->request = answer == port_request_reply;
    wirelet_connection *own = s->queue->own_connection;
    // Sent ahead of the answer, so that the client meets it while still waiting for port 21.
    send_text(own, connection, port_during, 0, "dispatched during the wait");
    send_text(own, connection, answer, 0, "the answer");
}

// Runs for both messages to port 11. It sends nothing back, even when an answer port is given, and
// that is what makes the client's last wait run out.
void on_default(int port, int, wirelet_connection *connection, void *data)
{
    auto *s = static_cast<server_state *>(data);
    step("default callback: port " + std::to_string(port) + " \"" + read_text(connection) + "\"");
    s->unknown = port == port_unknown;
}

void on_closed(wirelet_connection *connection, void *data)
{
    auto *s = static_cast<server_state *>(data);
    step("closed-connection callback: the client hung up");
    s->closed = connection->closed == 1;
    // The only client is gone, so this lets the first loop in main() return.
    wirelet_exit_loop(connection->queue);
}

int on_timeout(wirelet_queue *queue, int timed_out, void *data)
{
    auto *s = static_cast<server_state *>(data);
    s->timeouts.push_back(timed_out);
    step("timeout callback: timed_out " + std::to_string(timed_out));
    // The first call sees the 2 that main() put in and lets the loop go on; a later call with 1
    // ends it.
    if (timed_out == 1)
        wirelet_exit_loop(queue);
    return 50;
}

struct client_state {
    bool event = false, later = false, during = false;
    wirelet_queue *queue = nullptr;
};

void on_client_message(int port, int, wirelet_connection *connection, void *data)
{
    auto *s = static_cast<client_state *>(data);
    step("port callback " + std::to_string(port) + ": \"" + read_text(connection) + "\"");
    if (port == 0)
        s->event = true;
    if (port == port_during)
        s->during = true;
    // Only port 30 ends the loop. It is the message held back during the first wait, so the loop
    // in run_child() returns once that has been delivered.
    if (port == port_later) {
        s->later = true;
        wirelet_exit_loop(s->queue);
    }
}

// Runs in the forked process with its own copy of g_failures. The parent learns of failures here
// only through the exit status, which finish() collects.
int run_child(const char *path)
{
    g_side = "child";
    wirelet_queue *queue = wirelet_init(path, 0);
    if (!queue)
        return 1;
    client_state s;
    s.queue = queue;
    // Registered before anything is sent, so the callbacks are in place when replies arrive. The
    // casts give the list a single element type, without which it would not compile.
    for (int port : {0, static_cast<int>(port_later), static_cast<int>(port_during)})
        wirelet_add_callback(queue, port, on_client_message, &s);
    wirelet_connection *c = wirelet_get_first_connection(queue);

    step("sends \"hello\" on port 10 and waits for port 20 without dispatch");
    expect(send_text(c, c, port_hello, port_hello_reply, "hello") == 0, "hello sent");
    expect(wirelet_wait_for_port(c, port_hello_reply, 0) == 0, "wait for port 20");
    // After a wait the message still starts with its answer port, which has to be read off before
    // the text. Callbacks receive that port as an argument instead.
    read_answer_port(c);
    std::string reply = read_text(c);
    step("wait ended with \"" + reply + "\"");
    expect(reply == "hello to you", "reply text");
    expect(s.event, "port 0 dispatched during the wait");
    expect(!s.later, "port 30 held back during the wait");

    step("runs the loop: the held-back message is dispatched now");
    expect(wirelet_run_loop(queue) == 0, "loop ended");
    expect(s.later, "port 30 dispatched by the loop");

    step("sends to a port without callback, then a request, and waits for port 21 with dispatch");
    send_text(c, c, port_unknown, 0, "nobody listens here");
    send_text(c, c, port_request, port_request_reply, "a request");
    expect(wirelet_wait_for_port(c, port_request_reply, 1) == 0, "wait for port 21");
    read_answer_port(c);
    std::string answer = read_text(c);
    step("wait ended with \"" + answer + "\"");
    expect(answer == "the answer", "answer text");
    expect(s.during, "port 31 dispatched during the wait");

    step("asks again on port 11, where nobody answers, and gives up on port 22 after 100 ms");
    send_text(c, c, port_unknown, port_never_answered, "nobody answers this");
    // Here 1 means that the time ran out, whereas the successful waits above return 0.
    expect(wirelet_wait_for_port_timeout(c, port_never_answered, 1, 100) == 1,
           "the bounded wait gave up");

    step("hangs up");
    // Closing the connection triggers on_closed() in the parent and so ends the server's loop.
    wirelet_release(queue);
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (answers_version(argc, argv, "wirelet_demo"))
        return 0;
    temp_folder folder;
    // The bus is set up before fork(), so the child finds the socket there and need not retry.
    wirelet_queue *server = wirelet_init(folder.socket.c_str(), 1);
    if (!server)
        return 1;
    server_state s;
    s.queue = server;
    wirelet_set_new_connection_callback(server, on_new_connection, &s);
    wirelet_set_closed_connection_callback(server, on_closed, &s);
    wirelet_set_default_callback(server, on_default, &s);
    wirelet_add_callback(server, port_hello, on_hello, &s);
    wirelet_add_callback(server, port_request, on_request, &s);
    step("listens on " + folder.socket);

    // step() flushes after each line, so the child inherits no buffered output that would be
    // printed twice.
    pid_t child = fork();
    if (child < 0)
        return 1;
    // _exit() skips the exit handlers and stdio clean-up that the child inherited from the parent.
    if (child == 0)
        _exit(run_child(folder.socket.c_str()));

    // Serves the client and blocks until on_closed() leaves the loop; the flags are final only
    // after that.
    expect(wirelet_run_loop(server) == 0, "server loop ended");
    expect(s.accepted, "new-connection callback ran");
    expect(s.hello, "hello arrived with its answer port");
    expect(s.unknown, "default callback ran for port 11");
    expect(s.request, "request arrived");
    expect(s.closed, "closed-connection callback saw the connection marked closed");
    expect(server->connections.first == nullptr, "the client's connection is gone");

    step("runs the loop with a timeout callback and no events");
    wirelet_set_timeout_callback(server, on_timeout, &s);
    // Set by hand to a value the callback can recognise: the first call must report 2, the next
    // one 1.
    server->timed_out = 2;
    expect(wirelet_run_loop(server) == 0, "timeout loop ended");
    expect(s.timeouts == std::vector<int>({2, 1}), "timeout callback saw timed_out 2, then 1");
    wirelet_release(server);
    // Reaps the child and then removes the socket and its folder, so it comes after the server has
    // been released.
    return finish(child, folder);
}

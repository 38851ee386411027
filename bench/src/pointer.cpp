// From a touch to the screen through the stand-in server, with strict
// repaint: a pointer record written into the server's FIFO, the widget
// event it sends, the application's repaint and its reply; and the same
// followed by a UI test's `repainted`, answered once that repaint lands.
// The bare chain moves the same bytes over the same hops (a FIFO, a path
// socket, poll and plain reads) with nothing in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "display.hpp"
#include "figures.hpp"
#include "support.hpp"
#include "wirelet.h"
#include "zuvo.h"

namespace bench {

namespace {

constexpr uint32_t k_button_port = 0x64;

// A press and its release at one point, as the FIFO's 16-byte records
// carry them: x, y, buttons, 0 in the machine's byte order.
std::vector<uint8_t> press_and_release(int32_t x, int32_t y)
{
    const int32_t records[8] = {x, y, 1, 0, x, y, 0, 0};
    std::vector<uint8_t> bytes(sizeof records);
    std::memcpy(bytes.data(), records, sizeof records);
    return bytes;
}

// The widget event the server sends for a press, byte for byte in size.
std::vector<uint8_t> widget_event_frame()
{
    return frame_builder()
        .put_long(k_button_port)
        .put_long(0)
        .put_long(1)
        .put_byte(1)
        .put_long(0x10000002)
        .put_long(160)
        .put_long(120)
        .put_long(160)
        .put_long(120)
        .finish();
}

int open_fifo(const std::string &path)
{
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    // Read-write, as the server holds it, so the open does not wait.
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

} // namespace

// A relay on poll: a press read from the FIFO becomes a widget event on the
// client's socket, a request from the client gets its reply.
subject_ptr pointer_chain_floor()
{
    auto s = std::make_unique<subject>();
    const std::string fifo = scratch_path("pointer_chain.fifo");
    const std::string socket_path = scratch_path("pointer_chain");
    int fifo_fd = open_fifo(fifo);
    int listen_fd = listen_path(socket_path);
    if (fifo_fd < 0 || listen_fd < 0) {
        s->error = "pointer chain set-up failed";
        return s;
    }
    pid_t child = fork_child([&] {
        int fd = accept_one(listen_fd);
        const std::vector<uint8_t> event = widget_event_frame();
        const std::vector<uint8_t> reply = reply_frame(k_reply_port);
        std::vector<uint8_t> payload;
        int32_t buttons = 0;
        for (;;) {
            pollfd fds[2] = {{fifo_fd, POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int32_t record[4];
                if (!read_all(fifo_fd, record, sizeof record))
                    return;
                bool pressed = (record[2] & 1) && !(buttons & 1);
                buttons = record[2];
                if (pressed && !write_all(fd, event.data(), event.size()))
                    return;
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                if (read_framed(fd, payload) < 0 || !write_all(fd, reply.data(), reply.size()))
                    return;
            }
        }
    });
    close(listen_fd);
    int fd = connect_path(socket_path);
    s->finish = [fd, fifo_fd, child]() mutable {
        if (fd >= 0)
            close(fd);
        close(fifo_fd);
        stop_child(child);
    };
    if (child < 0 || fd < 0) {
        s->error = "pointer chain set-up failed";
        return s;
    }
    s->step = [fd, fifo_fd, tap = press_and_release(160, 120), request = request_frame(),
               payload = std::vector<uint8_t>()]() mutable {
        return write_all(fifo_fd, tap.data(), tap.size()) && read_framed(fd, payload) >= 0 &&
               write_all(fd, request.data(), request.size()) && read_framed(fd, payload) >= 0;
    };
    return s;
}

namespace {

// zuvo_sim with strict repaint, its FIFO and its control socket, and one
// client of the library in this process showing a button over the screen
// and a label. with_repainted: each step changes the label and asks the
// control channel for `repainted` before it repaints.
subject_ptr pointer_through_sim(bool with_repainted)
{
    auto s = std::make_unique<subject>();
    const std::string name = with_repainted ? "pointer_repainted" : "pointer_repaint";
    const std::string fifo = scratch_path(name + ".fifo");
    const std::string control_path = scratch_path(name + ".control");
    pid_t server = start_private_display(
        display_kind::sim, {"--strict-repaint", "--fifo", fifo, "--control", control_path});
    if (server < 0) {
        s->error = "zuvo_sim not available";
        return s;
    }
    static char program[] = "zuvo_bench";
    static char *argv[] = {program, nullptr};
    zuvo_system *record = zuvo_init_system(0, 1, argv);
    release_display_path();
    int fifo_fd = -1, control = -1;
    if (wait_for_listener(control_path, 10000)) {
        fifo_fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        control = connect_path(control_path);
    }
    s->finish = [record, server, fifo_fd, control]() mutable {
        zuvo_destroy_system(record);
        if (fifo_fd >= 0)
            close(fifo_fd);
        if (control >= 0)
            close(control);
        stop_child(server);
    };
    if (!record || fifo_fd < 0 || control < 0) {
        s->error = "could not join zuvo_sim";
        return s;
    }
    uint32_t tab = zuvo_new_tab(record, 0);
    const uint8_t black[] = {0, 0, 0};
    uint32_t label = zuvo_new_label(record, 0, tab, 0, 0, 320, 40, "0", black, 0, 0);
    zuvo_new_button(record, 0, tab, 0, 40, 320, 200, 0, nullptr, "Tap", nullptr, nullptr, 0,
                    k_button_port);
    if (zuvo_set_visible_tab(record, 0, tab, 0, 0) != ZUVO_NO_ERROR ||
        zuvo_repaint_screen(record, 0) != ZUVO_NO_ERROR) {
        s->error = "zuvo_sim refused the screen";
        return s;
    }
    s->step = [record, label, fifo_fd, control, with_repainted, count = 0,
               tap = press_and_release(160, 120)]() mutable {
        if (!write_all(fifo_fd, tap.data(), tap.size()) ||
            wirelet_wait_for_port(record->connection, int(k_button_port), 0) != 0 ||
            zuvo_read_widget_event_after_wait(record->connection, nullptr) != 0)
            return false;
        if (!with_repainted)
            return zuvo_repaint_screen(record, 0) == ZUVO_NO_ERROR;
        const std::string text = std::to_string(++count);
        const char command[] = "repainted\n";
        if (zuvo_set_label_text(record, 0, label, text.c_str(), 0) != ZUVO_NO_ERROR ||
            !write_all(control, command, sizeof command - 1) ||
            zuvo_repaint_screen(record, 0) != ZUVO_NO_ERROR)
            return false;
        char answer[3];
        return read_all(control, answer, sizeof answer) && std::memcmp(answer, "ok\n", 3) == 0;
    };
    return s;
}

} // namespace

void register_pointer()
{
    if (!sim_available())
        return;
    register_group("pointer/interleaved",
                   {
                       {"floor/pointer_chain", pointer_chain_floor},
                       {"zuvo/pointer_repaint/sim", [] { return pointer_through_sim(false); }},
                       {"zuvo/pointer_repainted/sim", [] { return pointer_through_sim(true); }},
                   },
                   {21, 200});
}

} // namespace bench

// The control channel: text commands, one a line, from a Unix socket,
// standard input or a script. Every command's answer ends with a line "ok"
// or a line beginning with "error". Commands that take time (wait, drag)
// hold back the lines after them on their channel, never the server, and
// answers are written without blocking: a peer that does not read them is
// dropped, and one that closes its sending side still gets every answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "input.hpp"
#include "scene.hpp"
#include "screen.hpp"
#include "server.hpp"

namespace sim {

class control {
public:
    control(transport &server, scene_model &scene, screen_view &screen, pointer_state &pointer);
    ~control();
    control(const control &) = delete;
    control &operator=(const control &) = delete;

    // An empty string on success, else what went wrong.
    std::string listen(const std::string &path);
    void watch_stdin();
    // Runs the lines one after the other, files named relative to folder;
    // finished is called once, with
    // the failing line and its answer when one answered an error, or with
    // ok set when all answered ok. Text that a command answers before its
    // final line (a dump, the help) goes to output.
    using finished_function = std::function<void(
        bool ok, size_t line_number, const std::string &line, const std::string &answer)>;
    void run_script(std::vector<std::string> lines, std::string folder,
                    std::function<void(const std::string &)> output, finished_function finished);

    // The command names and what they do, one a line.
    static const char *help();

    // A command that answers later (defined with the commands).
    struct pending_command;

private:
    struct channel;
    static void ready(int fd, int revents, void *self);
    void accept_peer();
    void read_peer(int fd);
    void drop(int fd);
    void idle();
    int next_timeout() const;
    void process(channel &session);
    void progress(channel &session);
    void answer_peer(channel &session, const std::string &answer);
    void send_output(channel &session);
    bool output_paused(const channel &session) const;
    // An answer now, or a job that answers later.
    std::string start(const std::string &line, const std::string &folder,
                      std::unique_ptr<pending_command> &job);
    // The clients the record reached.
    std::vector<uint32_t> pointer_record(int x, int y, int32_t buttons);

    std::string press_text(const std::string &text, std::vector<uint32_t> &reached);
    std::string expect(const std::string &path, int tolerance);

    transport &m_server;
    scene_model &m_scene;
    screen_view &m_screen;
    pointer_state &m_pointer;
    common::unique_fd m_listen;
    std::string m_path;
    // By descriptor: 0 for standard input, -1 for a script.
    std::map<int, std::unique_ptr<channel>> m_sessions;
    std::set<int> m_dropped;
    std::set<int> m_unwatched; // no longer read, still answered
    bool m_script_waiting = false;
};

} // namespace sim

// The control channel: its socket, standard input and scripts, each a
// channel whose lines run one after the other.
#include "control.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "commands.hpp"

namespace sim {
namespace {

// A line without an end that grows beyond this is no command; lines held
// back behind a wait count as well, so a peer cannot queue without bound.
constexpr size_t k_max_pending = 65536;
// Answers are written without blocking: what the peer has not read yet
// waits here. Past the first bound no further command of that peer starts,
// so a peer that stops reading costs at most one answer beyond it; past the
// second (a dump of the largest scene fits) it is dropped.
constexpr size_t k_pause_output = 65536;
constexpr size_t k_max_output = size_t(16) << 20;
// While answers wait, the channel tries again this often.
constexpr int k_output_retry_ms = 5;
// Writes to something that is no socket (standard output) are cut to what
// a pipe takes at once when it says it is writable.
constexpr size_t k_pipe_piece = 4096;

// Writes what the descriptor takes now: the count written, -1 when the
// peer is gone.
ssize_t write_now(int fd, const char *bytes, size_t count, bool socket)
{
    if (socket) {
        ssize_t n = common::retry_eintr(
            [&] { return ::send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL); });
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }
    pollfd p{fd, POLLOUT, 0};
    if (common::retry_eintr([&] { return ::poll(&p, 1, 0); }) <= 0)
        return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        return -1;
    return common::retry_eintr([&] { return ::write(fd, bytes, std::min(count, k_pipe_piece)); });
}

} // namespace

struct control::channel {
    int key = -1;        // the descriptor it is read from, 0 standard input, -1 a script
    std::string pending; // received and not yet started, at most k_max_pending
    int out_fd = -1;     // where answers go; -1 for a script
    bool out_socket = false;
    std::string unread; // answers the peer has not read yet
    // The peer closed its sending side (or standard input ended): the
    // commands it sent are still answered, then the channel closes.
    bool input_ended = false;
    std::unique_ptr<pending_command> job;
    std::string job_line;
    size_t line_number = 0;
    std::string folder; // a script's, for the files it names

    bool stopped = false;
    // For a script: text before the final line, and the end.
    std::function<void(const std::string &)> output;
    finished_function finished;
};

control::control(transport &server, scene_model &scene, screen_view &screen, pointer_state &pointer)
    : m_server(server), m_scene(scene), m_screen(screen), m_pointer(pointer)
{
    m_server.on_idle([this] { idle(); });
    m_server.add_timeout_source([this] { return next_timeout(); });
}

control::~control()
{
    for (auto &[fd, session] : m_sessions)
        if (fd > 0)
            ::close(fd);
    if (m_listen.get() >= 0)
        ::unlink(m_path.c_str());
}

std::string control::listen(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return "control socket path too long: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    common::unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return std::string("cannot create control socket: ") + std::strerror(errno);
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return "cannot listen on " + path + ": " + std::strerror(errno);
    m_path = path;
    m_listen = std::move(fd);
    wirelet_add_listener(m_server.queue(), m_listen.get(), POLLIN, ready, this);
    return {};
}

void control::watch_stdin()
{
    auto session = std::make_unique<channel>();
    session->key = 0;
    session->out_fd = 1;
    m_sessions[0] = std::move(session);
    wirelet_add_listener(m_server.queue(), 0, POLLIN, ready, this);
}

void control::run_script(std::vector<std::string> lines, std::string folder,
                         std::function<void(const std::string &)> output,
                         finished_function finished)
{
    auto session = std::make_unique<channel>();
    session->folder = std::move(folder);
    for (const std::string &line : lines)
        session->pending += line + "\n";
    session->output = std::move(output);
    session->finished = std::move(finished);
    // Started from the loop, so that a script that ends at once still
    // finds the loop running to stop.
    session->stopped = true;
    m_sessions[-1] = std::move(session);
    m_script_waiting = true;
}

void control::ready(int fd, int, void *self)
{
    auto *c = static_cast<control *>(self);
    if (c->m_dropped.count(fd))
        return;
    if (fd == c->m_listen.get())
        c->accept_peer();
    else
        c->read_peer(fd);
}

void control::accept_peer()
{
    int fd = common::retry_eintr(
        [&] { return ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0)
        return;
    auto session = std::make_unique<channel>();
    session->key = fd;
    session->out_fd = fd;
    session->out_socket = true;
    m_sessions[fd] = std::move(session);
    wirelet_add_listener(m_server.queue(), fd, POLLIN, ready, this);
}

// Listener entries are removed between polls, never from inside the walk
// of the bus that called us.
void control::drop(int fd)
{
    m_dropped.insert(fd);
    auto it = m_sessions.find(fd);
    if (it != m_sessions.end())
        it->second->stopped = true;
}

void control::idle()
{
    for (int fd : m_unwatched)
        if (!m_dropped.count(fd))
            wirelet_remove_listener(m_server.queue(), fd);
    m_unwatched.clear();
    for (int fd : m_dropped) {
        if (fd >= 0)
            wirelet_remove_listener(m_server.queue(), fd);
        m_sessions.erase(fd);
        if (fd > 0)
            ::close(fd);
    }
    m_dropped.clear();
    if (m_script_waiting) {
        m_script_waiting = false;
        channel &script = *m_sessions.at(-1);
        script.stopped = false;
        process(script);
    }
    for (auto &[fd, session] : m_sessions) {
        if (session->stopped)
            continue;
        if (!session->unread.empty())
            send_output(*session);
        if (session->job)
            progress(*session);
        else
            process(*session);
    }
}

int control::next_timeout() const
{
    // Channels dropped in this pass are closed in the next one, at once.
    if (!m_dropped.empty() || !m_unwatched.empty())
        return 0;
    // The clock is read only when a command waits for it: this runs before
    // every poll.
    int64_t now = -1;
    int best = -1;
    for (const auto &[fd, session] : m_sessions)
        if (session->job && !session->stopped) {
            if (now < 0)
                now = m_scene.now();
            int64_t wait = std::clamp<int64_t>(session->job->due() - now, 0, k_max_command_ms);
            if (best < 0 || wait < best)
                best = int(wait);
        }
    for (const auto &[fd, session] : m_sessions)
        if (!session->unread.empty() && !session->stopped && (best < 0 || best > k_output_retry_ms))
            best = k_output_retry_ms;
    return best;
}

void control::read_peer(int fd)
{
    auto it = m_sessions.find(fd);
    if (it == m_sessions.end())
        return;
    channel &session = *it->second;
    char buffer[4096];
    ssize_t n = common::read_some(fd, buffer, sizeof buffer);
    if (n <= 0) {
        // The end of what the peer sends (standard input that ends
        // included, which leaves the server running for others): what it
        // sent is still answered, the last line even without its end.
        session.input_ended = true;
        m_unwatched.insert(fd);
        if (!session.pending.empty() && session.pending.back() != '\n')
            session.pending += '\n';
        process(session);
        return;
    }
    session.pending.append(buffer, size_t(n));
    if (session.pending.size() > k_max_pending) {
        drop(fd);
        return;
    }
    process(session);
}

// Starts the lines that are complete, one after the other, until one
// takes time.
void control::process(channel &session)
{
    size_t end;
    while (!session.stopped && !session.job && !output_paused(session) &&
           (end = session.pending.find('\n')) != std::string::npos) {
        std::string line = session.pending.substr(0, end);
        session.pending.erase(0, end + 1);
        ++session.line_number;
        std::string answer = start(line, session.folder, session.job);
        if (session.job) {
            session.job_line = line;
            progress(session);
            continue;
        }
        if (session.out_fd >= 0) {
            answer_peer(session, answer);
            continue;
        }
        // A script: comments and empty lines answer nothing.
        if (is_blank_or_comment(line))
            continue;
        size_t last = answer.rfind('\n', answer.size() - 2);
        std::string body = last == std::string::npos ? std::string() : answer.substr(0, last + 1);
        std::string final_line = answer.substr(last == std::string::npos ? 0 : last + 1);
        if (!body.empty() && session.output)
            session.output(body);
        if (final_line.rfind("error", 0) == 0) {
            session.stopped = true;
            session.finished(false, session.line_number, line, final_line);
            return;
        }
    }
    if (!session.stopped && !session.job && session.out_fd < 0 && session.pending.empty()) {
        session.stopped = true;
        session.finished(true, session.line_number, {}, {});
    }
    // Everything the peer sent is answered and read: nothing keeps it.
    if (!session.stopped && session.input_ended && !session.job && session.unread.empty() &&
        session.pending.find('\n') == std::string::npos)
        drop(session.key);
}

bool control::output_paused(const channel &session) const
{
    return session.unread.size() > k_pause_output;
}

void control::answer_peer(channel &session, const std::string &answer)
{
    session.unread += answer;
    send_output(session);
}

void control::send_output(channel &session)
{
    while (!session.unread.empty()) {
        ssize_t n = write_now(session.out_fd, session.unread.data(), session.unread.size(),
                              session.out_socket);
        if (n < 0) {
            drop(session.key);
            return;
        }
        if (n == 0)
            break;
        session.unread.erase(0, size_t(n));
    }
    if (session.unread.size() > k_max_output)
        drop(session.key);
}

void control::progress(channel &session)
{
    std::string answer;
    if (!session.job->step(*this, m_scene.now(), answer))
        return;
    session.job.reset();
    if (session.out_fd >= 0) {
        answer_peer(session, answer);
    } else if (answer.rfind("error", 0) == 0) {
        session.stopped = true;
        session.finished(false, session.line_number, session.job_line, answer);
        return;
    }
    process(session);
}

} // namespace sim

#include "control.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "screenshot.hpp"

namespace sim
{

control::~control()
{
    for (auto &[fd, peer] : m_peers)
        if (fd != 0)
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
    if (!m_idle_installed) {
        m_server.on_idle([this] { remove_dropped(); });
        m_idle_installed = true;
    }
    return {};
}

void control::watch_stdin()
{
    m_peers[0] = peer{{}, 1};
    wirelet_add_listener(m_server.queue(), 0, POLLIN, ready, this);
    if (!m_idle_installed) {
        m_server.on_idle([this] { remove_dropped(); });
        m_idle_installed = true;
    }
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
    int fd = common::retry_eintr([&] { return ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd < 0)
        return;
    m_peers[fd] = peer{{}, fd};
    wirelet_add_listener(m_server.queue(), fd, POLLIN, ready, this);
}

// Listener entries are removed between polls, never from inside the walk
// of the bus that called us.
void control::drop(int fd)
{
    m_dropped.insert(fd);
}

void control::remove_dropped()
{
    for (int fd : m_dropped) {
        wirelet_remove_listener(m_server.queue(), fd);
        m_peers.erase(fd);
        if (fd != 0)
            ::close(fd);
    }
    m_dropped.clear();
}

void control::read_peer(int fd)
{
    auto it = m_peers.find(fd);
    if (it == m_peers.end())
        return;
    char buffer[4096];
    ssize_t n = common::read_some(fd, buffer, sizeof buffer);
    if (n <= 0) {
        drop(fd);
        return;
    }
    it->second.pending.append(buffer, size_t(n));
    std::string &pending = it->second.pending;
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::string answer = execute(line);
        if (!common::write_all(m_peers[fd].out_fd, answer.data(), answer.size())) {
            drop(fd);
            return;
        }
    }
    // A line without an end that grows without bound is no command.
    if (pending.size() > 65536)
        drop(fd);
}

std::string control::execute(const std::string &line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty())
        return "ok\n";
    if (command == "tap") {
        int x, y;
        if (!(in >> x >> y))
            return "error usage: tap X Y\n";
        m_scene.press(x, y, 1);
        m_server.flush();
        return "ok\n";
    }
    if (command == "screenshot") {
        std::string path;
        std::getline(in >> std::ws, path);
        if (path.empty())
            return "error usage: screenshot FILE\n";
        m_scene.advance();
        m_server.flush();
        if (!write_png(path, m_compositor.compose(m_scene)))
            return "error cannot write " + path + "\n";
        return "ok\n";
    }
    if (command == "dump") {
        m_scene.advance();
        m_server.flush();
        return m_scene.dump() + "ok\n";
    }
    if (command == "quit") {
        m_server.stop();
        return "ok\n";
    }
    return "error unknown command: " + command + "\n";
}

} // namespace sim

// The system calls that every shipped piece and the stand-in server make the
// same way: retried after a signal, without SIGPIPE, and with the waits that
// count the time already spent. Header-only and free of libstdc++ at run
// time, like the guards in resource.hpp.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/resource.hpp"

namespace common {

inline ssize_t read_some(int fd, void *bytes, size_t count)
{
    return retry_eintr([&] { return ::read(fd, bytes, count); });
}

enum class read_mode { wait, only_now };

// One read of a bus socket: the count read; 0 when reading only what is
// there found nothing; -1 at the end of the stream or on an error.
inline ssize_t read_socket(int fd, void *bytes, size_t count, read_mode mode)
{
    int flags = mode == read_mode::only_now ? MSG_DONTWAIT : 0;
    ssize_t got = retry_eintr([&] { return ::recv(fd, bytes, count, flags); });
    if (got > 0)
        return got;
    if (got < 0 && mode == read_mode::only_now && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

// Writes everything unless the descriptor fails: false then, with errno set
// (a descriptor that takes nothing at all counts as failing).
inline bool write_all(int fd, const void *bytes, size_t count)
{
    auto *p = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        ssize_t n = retry_eintr([&] { return ::write(fd, p, count); });
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL: a peer that has gone must not kill the process with SIGPIPE;
// the failed write is reported as an error instead.
inline ssize_t send_some(int fd, const void *bytes, size_t count)
{
    return retry_eintr([&] { return ::send(fd, bytes, count, MSG_NOSIGNAL); });
}

// The same without waiting for room: -1 with EAGAIN when the socket is full.
inline ssize_t send_some_now(int fd, const void *bytes, size_t count)
{
    return retry_eintr([&] { return ::send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

// Descriptor 0 means "no socket" in the bus's records, so a socket that
// lands on it (a program started with standard input closed) is moved
// higher up.
inline int avoid_descriptor_zero(int fd)
{
    if (fd != 0)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

inline int accept_cloexec(int listen_fd)
{
    int fd = retry_eintr([&] { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); });
    return fd < 0 ? fd : avoid_descriptor_zero(fd);
}

// One poll of a loop's pass. It is not repeated here: an interrupted poll
// restarts the pass, which asks for a fresh timeout.
inline int poll_once(struct pollfd *fds, nfds_t count, int timeout)
{
    return ::poll(fds, count, timeout);
}

inline long long monotonic_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace common

// The one place where system calls are retried after a signal.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace sim
{

template <typename Call> auto retry_eintr(Call call)
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

ssize_t read_some(int fd, void *buffer, size_t count);
// Writes everything unless the descriptor fails; false then.
bool write_all(int fd, const void *buffer, size_t count);

// Closes on destruction unless released.
class unique_fd
{
  public:
    explicit unique_fd(int fd = -1) : m_fd(fd) {}
    ~unique_fd();
    unique_fd(unique_fd &&other) noexcept : m_fd(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept;
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int m_fd;
};

} // namespace sim

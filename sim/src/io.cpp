#include "io.hpp"

#include <unistd.h>

namespace sim
{

ssize_t read_some(int fd, void *buffer, size_t count)
{
    return retry_eintr([&] { return ::read(fd, buffer, count); });
}

bool write_all(int fd, const void *buffer, size_t count)
{
    auto *p = static_cast<const uint8_t *>(buffer);
    while (count > 0) {
        ssize_t n = retry_eintr([&] { return ::write(fd, p, count); });
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

unique_fd::~unique_fd()
{
    reset();
}

unique_fd &unique_fd::operator=(unique_fd &&other) noexcept
{
    reset(other.release());
    return *this;
}

void unique_fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace sim

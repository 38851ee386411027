/*
 * Wraps read and write so that a call cut short by a signal is repeated; write_all also resumes
 * after partial writes, from the first unsent byte.
 */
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

} // namespace sim

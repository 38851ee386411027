// Small system helpers of the manager: descriptors and malloc'ed memory that
// close or free themselves, and the one retry loop for interrupted calls.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace manager_io {

// SIGCHLD is installed without SA_RESTART, so any blocking call may come back
// with EINTR whenever a child ends; every such call goes through here.
template <typename Call>
auto retry_eintr(Call call)
{
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : m_fd(fd) {}
    ~unique_fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

template <typename T>
class malloc_ptr {
public:
    explicit malloc_ptr(T *pointer = nullptr) : m_pointer(pointer) {}
    ~malloc_ptr() { ::free(m_pointer); }
    malloc_ptr(const malloc_ptr&) = delete;
    malloc_ptr& operator=(const malloc_ptr&) = delete;
    T *get() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    T *release()
    {
        T *pointer = m_pointer;
        m_pointer = nullptr;
        return pointer;
    }

private:
    T *m_pointer;
};

} // namespace manager_io

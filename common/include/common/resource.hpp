// Ownership guards for descriptors, malloc'ed memory, FILE streams and DIR
// streams, and the one retry
// loop for system calls that a signal interrupts. Header-only and free of
// libstdc++ at run time, so that every shipped library and program can use
// it; the record handed to a caller is release()d.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace common {

// Signals are part of the device's life (the manager reaps its children from
// a SIGCHLD handler installed without SA_RESTART), so a blocking call that a
// signal interrupts before it transferred anything is made again.
template <typename Call> auto retry_eintr(Call &&call)
{
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : m_fd(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    unique_fd(unique_fd &&other) noexcept : m_fd(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

template <typename T> class malloc_ptr {
public:
    explicit malloc_ptr(T *pointer = nullptr) : m_pointer(pointer) {}
    ~malloc_ptr() { std::free(m_pointer); }
    malloc_ptr(const malloc_ptr &) = delete;
    malloc_ptr &operator=(const malloc_ptr &) = delete;
    T *get() const { return m_pointer; }
    T *operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    T *release()
    {
        T *pointer = m_pointer;
        m_pointer = nullptr;
        return pointer;
    }
    void reset(T *pointer = nullptr)
    {
        std::free(m_pointer);
        m_pointer = pointer;
    }

private:
    T *m_pointer;
};

// Owns a pointer that a C function releases (fclose, closedir). Move-only;
// release() hands the pointer over without releasing it.
template <typename T, auto Release> class c_ptr {
public:
    explicit c_ptr(T *pointer = nullptr) : m_pointer(pointer) {}
    ~c_ptr() { reset(); }
    c_ptr(const c_ptr &) = delete;
    c_ptr &operator=(const c_ptr &) = delete;
    c_ptr(c_ptr &&other) noexcept : m_pointer(other.release()) {}
    c_ptr &operator=(c_ptr &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    T *get() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    T *release()
    {
        T *pointer = m_pointer;
        m_pointer = nullptr;
        return pointer;
    }
    void reset(T *pointer = nullptr)
    {
        if (m_pointer != nullptr)
            Release(m_pointer);
        m_pointer = pointer;
    }

private:
    T *m_pointer;
};

inline void close_file(FILE *file) { std::fclose(file); }
inline void close_dir(DIR *dir) { ::closedir(dir); }

// A FILE stream that is closed on every path. A caller that must know
// whether buffered data reached the file calls fclose(release()) itself.
using unique_file = c_ptr<FILE, close_file>;
using unique_dir = c_ptr<DIR, close_dir>;

} // namespace common

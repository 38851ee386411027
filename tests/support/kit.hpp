// The tests' shared kit: temporary folders, counting this process's open
// descriptors, the lock on the display server's socket path, and a bus queue with one connection
// whose other end a test drives by hand. Free of GoogleTest, so that the fuzz targets use it too;
// leak_check.hpp adds the GoogleTest fixture.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "common/resource.hpp"
#include "wirelet.h"

namespace zuvo::testing {

// The numbers of the descriptors that a process (this one by default) has
// open now, not counting the one that reads the list; false when it cannot
// be read.
inline bool list_descriptors(std::set<int> &numbers, pid_t pid = getpid())
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    common::unique_dir dir(opendir(folder.c_str()));
    if (!dir)
        return false;
    numbers.clear();
    while (dirent *entry = readdir(dir.get()))
        if (entry->d_name[0] != '.')
            numbers.insert(std::atoi(entry->d_name));
    if (pid == getpid())
        numbers.erase(dirfd(dir.get()));
    return true;
}

// How many; -1 when the list cannot be read.
inline int open_descriptors(pid_t pid = getpid())
{
    std::set<int> numbers;
    return list_descriptors(numbers, pid) ? static_cast<int>(numbers.size()) : -1;
}

// Which, for a test that must find the very same descriptors open again.
inline std::set<int> open_descriptor_numbers()
{
    std::set<int> numbers;
    list_descriptors(numbers);
    return numbers;
}

// A folder under /tmp, removed with everything in it at the end. ok() is
// false when it could not be made (a test then fails on its first use).
class temp_folder {
public:
    explicit temp_folder(const char *prefix = "zuvo-test")
    {
        // Appended piece by piece: GCC 12 warns of a false overflow in the
        // concatenation of temporaries.
        std::string pattern = "/tmp/";
        pattern.append(prefix).append("-XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    // Only the process that made the folder removes it: a forked child that
    // exits (a death test, a server in a child) must not take it away from
    // the tests that run after it.
    ~temp_folder()
    {
        if (!m_path.empty() && getpid() == m_owner)
            nftw(m_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

    // Makes a folder below the folder, and its parents; false when it is not
    // there afterwards.
    bool make_folder(std::string_view relative) const
    {
        std::string path = file(relative) + "/";
        for (size_t slash = path.find('/', m_path.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0700);
        struct stat made;
        return stat(path.c_str(), &made) == 0 && S_ISDIR(made.st_mode);
    }

    // Writes a file below the folder, making its parent folders; false when
    // it could not be written whole.
    bool write(std::string_view relative, std::string_view content, bool executable = false) const
    {
        std::string path = file(relative);
        size_t parent = path.rfind('/');
        if (parent > m_path.size())
            make_folder(
                std::string_view(path).substr(m_path.size() + 1, parent - m_path.size() - 1));
        FILE *out = std::fopen(path.c_str(), "wb");
        if (out == nullptr)
            return false;
        bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
        written = std::fclose(out) == 0 && written;
        if (executable)
            chmod(path.c_str(), 0755);
        return written;
    }

private:
    pid_t m_owner = getpid();
    static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
    {
        return ::remove(path);
    }
    std::string m_path;
};

// The machine-wide lock on the display server's fixed socket path
// "/tmp/zuvo_queue", held while it lives: test processes of several builds
// on one machine take turns on the path, and a test that needs it free of
// any server takes it too. ok() is false when it could not be taken.
class queue_lock {
public:
    queue_lock()
    {
        m_fd = ::open("/tmp/zuvo_queue.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~queue_lock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    queue_lock(const queue_lock &) = delete;
    queue_lock &operator=(const queue_lock &) = delete;

    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A client's queue, made by wirelet_init, whose one connection leads to a
// socket that the test reads and writes directly (peer). Closed
// connections are not reported: a test that hangs up the peer sees the
// results of the calls it makes. The listening socket is gone once the pair
// stands and its name removed, so that pairs made by the million, as the
// fuzz targets make them, leave nothing behind.
struct bus_pair {
    wirelet_queue *queue = nullptr;
    wirelet_connection *connection = nullptr;
    int peer = -1;

    bus_pair()
    {
        static temp_folder folder{"zuvo-bus"};
        if (!folder.ok())
            return;
        std::string path = folder.file("bus");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return;
        ::unlink(path.c_str());
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0) {
            queue = wirelet_init(path.c_str(), 0);
            if (queue != nullptr)
                peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        close(listener);
        ::unlink(path.c_str());
        if (queue == nullptr)
            return;
        wirelet_set_closed_connection_callback(queue, nullptr, nullptr);
        connection = wirelet_get_first_connection(queue);
    }
    ~bus_pair()
    {
        if (queue != nullptr)
            wirelet_release(queue);
        if (peer >= 0)
            close(peer);
    }
    bus_pair(const bus_pair &) = delete;
    bus_pair &operator=(const bus_pair &) = delete;

    bool ok() const { return connection != nullptr && peer >= 0; }
    void hang_up()
    {
        close(peer);
        peer = -1;
    }
};

} // namespace zuvo::testing

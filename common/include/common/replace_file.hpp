// Replacing a file whole. The new content goes into a file of its own in the
// same folder, reaches the disk, and only then takes the old file's name by
// a rename, so whoever opens the name, and whatever kills the writer or cuts
// the power, meets the old file or the new one, never a torn one.
//
// Where the file system allows (O_TMPFILE) the new file has no name while it
// is written, so a writer killed then leaves nothing behind; it is named only
// between being linked in and the rename. Where it does not (FAT, JFFS2, NFS)
// it is named from the start. Such a name is hidden and carries a mark
// (".settings.new-Ab12Cd" beside "settings"), and its writer holds a lock on
// the file until the rename. A later replacement removes a file of that
// pattern only when nobody holds its lock: the kernel drops a killed writer's
// lock, so its leftover goes at the next replacement however recent it is,
// while a slow writer's file stays however old. Files a user keeps beside
// the target ("settings.backup", "settings.old") never match the pattern.
//
// Header-only and free of libstdc++ at run time, like resource.hpp.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/resource.hpp"

// Tests that kill a replacement at each of its steps build the code with
// COMMON_REPLACE_STEPS and define common_replace_step(); it returns nonzero
// at "unnamed" to have the file written under a name from the start, as on a
// file system without unnamed files, and at "link by descriptor" to have it
// linked in through /proc, as for a caller without the right to link by the
// descriptor (any but root). Shipped objects call nothing.
#ifdef COMMON_REPLACE_STEPS
extern "C" int common_replace_step(const char *step);
#else
constexpr int common_replace_step(const char *) { return 0; }
#endif

namespace common {

// The folder that holds path's last component: "a/b" gives "a", "b" gives
// ".", "/b" gives "/". malloc'ed; NULL without memory.
inline char *parent_folder(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return strdup(".");
    if (slash == path)
        return strdup("/");
    return strndup(path, static_cast<size_t>(slash - path));
}

inline const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

namespace replace_detail {

// Symbolic links followed at most when finding the file to replace.
constexpr int k_max_links = 40;
// "." + target + ".new-" + six letters or digits + NUL.
constexpr char k_mark[] = ".new-";
constexpr size_t k_mark_length = sizeof k_mark - 1;
constexpr size_t k_random_letters = 6;
constexpr size_t k_name_extra = 1 + k_mark_length + k_random_letters + 1;
// Names tried before giving up when every one is taken.
constexpr int k_name_attempts = 100;

inline char *joined(const char *folder, const char *name)
{
    size_t folder_length = std::strlen(folder), name_length = std::strlen(name);
    auto *path = static_cast<char *>(std::malloc(folder_length + name_length + 2));
    if (path == nullptr)
        return nullptr;
    std::memcpy(path, folder, folder_length);
    path[folder_length] = '/';
    std::memcpy(path + folder_length + 1, name, name_length + 1);
    return path;
}

// The file that path leads to: path itself, or, when it is a symbolic link,
// the file the links lead to, so that a replacement keeps the links.
inline char *link_target(const char *path)
{
    malloc_ptr<char> current(strdup(path));
    for (int depth = 0; current && depth < k_max_links; ++depth) {
        struct stat status;
        if (::lstat(current.get(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        char link[4096];
        ssize_t length = ::readlink(current.get(), link, sizeof link - 1);
        if (length < 0)
            break;
        link[length] = '\0';
        if (link[0] == '/') {
            current.reset(strdup(link));
            continue;
        }
        malloc_ptr<char> folder(parent_folder(current.get()));
        current.reset(folder ? joined(folder.get(), link) : nullptr);
    }
    return current.release();
}

inline bool is_random_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether name is a replacement file of base: "." base ".new-" and six
// letters or digits.
inline bool is_replacement_of(const char *name, const char *base, size_t base_length)
{
    if (name[0] != '.' || std::strncmp(name + 1, base, base_length) != 0 ||
        std::strncmp(name + 1 + base_length, k_mark, k_mark_length) != 0)
        return false;
    const char *letters = name + 1 + base_length + k_mark_length;
    for (size_t i = 0; i < k_random_letters; ++i)
        if (!is_random_letter(letters[i]))
            return false;
    return letters[k_random_letters] == '\0';
}

// Writes "." base ".new-" and six fresh letters into name, which has room
// for base_length + k_name_extra bytes. The letters differ between
// processes and calls; a name that is taken all the same is tried again.
inline void make_name(char *name, const char *base, size_t base_length)
{
    static constexpr char k_letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned calls;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                   static_cast<uint64_t>(::getpid()) << 40 ^ ++calls * 0x9E3779B97F4A7C15ull;
    // A round of splitmix64 spreads the few changing bits over all letters.
    mix = (mix ^ mix >> 30) * 0xBF58476D1CE4E5B9ull;
    mix = (mix ^ mix >> 27) * 0x94D049BB133111EBull;
    mix ^= mix >> 31;
    name[0] = '.';
    std::memcpy(name + 1, base, base_length);
    char *letters = name + 1 + base_length;
    std::memcpy(letters, k_mark, k_mark_length);
    letters += k_mark_length;
    for (size_t i = 0; i < k_random_letters; ++i, mix /= sizeof k_letters - 1)
        letters[i] = k_letters[mix % (sizeof k_letters - 1)];
    letters[k_random_letters] = '\0';
}

// Removes the files that replacements of base left when they were killed
// before their rename: nothing else would, and each holds a whole copy of
// the file. Only regular files of the caller's own count, and only while
// nobody holds their lock. Best effort: what cannot be looked at stays.
inline void remove_leftovers(int folder_fd, const char *base)
{
    int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    unique_dir dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    const size_t base_length = std::strlen(base);
    const uid_t user = ::geteuid();
    while (dirent *entry = ::readdir(dir.get())) {
        if (!is_replacement_of(entry->d_name, base, base_length))
            continue;
        unique_fd file(retry_eintr([&] {
            return ::openat(folder_fd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        struct stat status, named;
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != user || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name must still lead to the file that was locked.
        if (::fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == status.st_dev && named.st_ino == status.st_ino)
            ::unlinkat(folder_fd, entry->d_name, 0);
    }
}

// The permission bits of the file replaced, or those a new file would get.
inline mode_t mode_for(int folder_fd, const char *base)
{
    struct stat status;
    if (::fstatat(folder_fd, base, &status, 0) == 0)
        return status.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The file being written, locked, with the name it has in the folder once it
// has one; a name not yet renamed over the target goes with the record.
class new_file {
public:
    new_file(int folder_fd, char *name) : m_folder_fd(folder_fd), m_name(name) {}
    ~new_file() { forget_name(); }
    new_file(const new_file &) = delete;
    new_file &operator=(const new_file &) = delete;

    int fd() const { return m_fd.get(); }

    // An unnamed file, locked: a writer killed from now on leaves nothing.
    bool open_unnamed()
    {
#ifdef O_TMPFILE
        if (common_replace_step("unnamed") != 0)
            return false;
        m_fd.reset(retry_eintr(
            [&] { return ::openat(m_folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
        return m_fd.get() >= 0 && ::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0;
#else
        return false;
#endif
    }

    // A named file, locked. A leftover scan of another writer may take the
    // file in the moment before the lock: then it is made again.
    bool open_named(const char *base, size_t base_length)
    {
        for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
            make_name(m_name, base, base_length);
            m_fd.reset(retry_eintr([&] {
                return ::openat(m_folder_fd, m_name,
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            }));
            if (m_fd.get() < 0) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            struct stat status;
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(m_fd.get(), &status) == 0 &&
                status.st_nlink > 0) {
                m_named = true;
                return true;
            }
        }
        return false;
    }

    // Gives the unnamed file a name in the folder, the lock still held.
    bool link_in(const char *base, size_t base_length)
    {
        char by_descriptor[32];
        std::snprintf(by_descriptor, sizeof by_descriptor, "/proc/self/fd/%d", m_fd.get());
        for (int attempt = 0; attempt < k_name_attempts; ++attempt) {
            make_name(m_name, base, base_length);
            // By the descriptor itself where the caller may (it takes the
            // right to find any file), else through /proc.
            int linked = -1;
            errno = ENOENT;
            if (common_replace_step("link by descriptor") == 0)
                linked = ::linkat(m_fd.get(), "", m_folder_fd, m_name, AT_EMPTY_PATH);
            if (linked != 0 && errno != EEXIST)
                linked = ::linkat(AT_FDCWD, by_descriptor, m_folder_fd, m_name, AT_SYMLINK_FOLLOW);
            if (linked == 0) {
                m_named = true;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    bool rename_over(const char *base)
    {
        if (::renameat(m_folder_fd, m_name, m_folder_fd, base) != 0)
            return false;
        m_named = false;
        return true;
    }

    void forget_name()
    {
        if (m_named)
            ::unlinkat(m_folder_fd, m_name, 0);
        m_named = false;
    }

private:
    int m_folder_fd;
    char *m_name;
    unique_fd m_fd;
    bool m_named = false;
};

} // namespace replace_detail

// Replaces the file that path leads to (through its symbolic links) with
// what write(fd) puts into the descriptor given: empty, open for writing,
// and released by the caller's return. write returns false to abandon the
// replacement; it may be called a second time, on a fresh descriptor, when
// the first file cannot be named. The new file takes the old one's
// permission bits, or those a new file gets. true once the new file has the
// name and is on disk; false with the old file untouched, errno telling why.
template <typename Write> bool replace_file(const char *path, Write &&write)
{
    using namespace replace_detail;
    malloc_ptr<char> target(link_target(path));
    malloc_ptr<char> folder(target ? parent_folder(target.get()) : nullptr);
    if (!folder)
        return false;
    const char *base = last_component(target.get());
    const size_t base_length = std::strlen(base);
    malloc_ptr<char> name(static_cast<char *>(std::malloc(base_length + k_name_extra)));
    if (!name)
        return false;
    unique_fd folder_fd(
        retry_eintr([&] { return ::open(folder.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder_fd.get() < 0)
        return false;
    remove_leftovers(folder_fd.get(), base);
    const mode_t mode = mode_for(folder_fd.get(), base);

    // Unnamed first; named from the start when the file system has no
    // unnamed files, or cannot link one in.
    const bool unnamed_first[] = {true, false};
    for (bool unnamed : unnamed_first) {
        new_file file(folder_fd.get(), name.get());
        if (unnamed ? !file.open_unnamed() : !file.open_named(base, base_length))
            continue;
        common_replace_step("created");
        if (!write(file.fd()) || ::fchmod(file.fd(), mode) != 0 ||
            retry_eintr([&] { return ::fsync(file.fd()); }) != 0)
            return false;
        common_replace_step("synced");
        if (unnamed) {
            if (!file.link_in(base, base_length))
                continue;
            common_replace_step("linked");
        }
        if (!file.rename_over(base))
            return false;
        common_replace_step("renamed");
        // The rename itself reaches the disk with the folder.
        retry_eintr([&] { return ::fsync(folder_fd.get()); });
        common_replace_step("folder synced");
        return true;
    }
    return false;
}

} // namespace common

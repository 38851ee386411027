/*
 * Opens the files that clients name as pixel blocks, keeps each one with its descriptor under a
 * uid, and copies its bytes out on demand. create checks size, path, quota and then the opened
 * file, and only after all of that stores the block in both the map and the per-client index.
 * erase and forget_owner take it out of both again, so the two must always change together.
 */
#include "sharemem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "common/io.hpp"
#include "uids.hpp"

namespace sim {

const uint8_t *sharemem_block::read() const
{
    // The buffer belongs to the block and is refilled by each call, so a returned pointer holds
    // only until the next read of the same block.
    m_copy.resize(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = common::retry_eintr(
            [&] { return ::pread(fd.get(), m_copy.data() + got, size - got, off_t(got)); });
        // pread gives 0 at the end of the file, so a file cut short ends the loop here; a short
        // count above 0 just moves on to the remaining bytes.
        if (n <= 0)
            return nullptr;
        got += size_t(n);
    }
    return m_copy.data();
}

bool safe_sharemem_path(const std::string &path, std::string_view folder)
{
    std::string prefix(folder);
    prefix += '/';
    // With the folder /dev/shm, "/dev/shm/a" passes, while "/dev/shm/" names no file and
    // "/dev/shmx/a" fails the prefix.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    return rest.find('/') == std::string_view::npos && rest != "." && rest != "..";
}

reply sharemem_table::create(uint32_t owner, uint32_t user, uint16_t width, uint16_t height,
                             uint8_t alpha, const std::string &path)
{
    // A zero width or height gives 0 and is refused; 320 x 240 with alpha needs 320 * 240 * 3 =
    // 230400 bytes.
    uint64_t need = block_bytes(width, height, alpha);
    if (need == 0 || need > k_max_block_bytes || !safe_sharemem_path(path, m_folder))
        return reply_error(ERROR_CANT_SHARE_MEM);
    if (m_owned.of(owner) >= k_max_blocks_per_client)
        return reply_error(ERROR_CANT_SHARE_MEM);
    // Without O_NONBLOCK a FIFO put there by a client would hold the whole
    // server in open; it is refused below as no plain file.
    common::unique_fd fd(common::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    // O_NOFOLLOW makes open fail on a symbolic link, so a link placed in the folder cannot lead to
    // a file elsewhere.
    if (fd.get() < 0)
        return reply_error(ERROR_CANT_SHARE_MEM);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        uint64_t(st.st_size) < need)
        return reply_error(ERROR_CANT_SHARE_MEM);
    // Checked on the descriptor opened, so a file swapped in after a check
    // of the name cannot pass.
    if (user != 0 && st.st_uid != user)
        return reply_error(ERROR_CANT_SHARE_MEM);
    sharemem_block block;
    block.fd = std::move(fd);
    block.size = size_t(need); // within k_max_block_bytes
    uint32_t uid = next_uid(k_sharemem_class, k_wide_uids, m_counter, m_blocks);
    if (uid == 0)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    block.uid = uid;
    block.owner = owner;
    block.width = width;
    block.height = height;
    block.has_alpha = alpha != 0;
    block.path = path;
    m_blocks.emplace(uid, std::move(block));
    m_owned.add(owner, uid);
    return reply_created(uid);
}

void sharemem_table::erase(uint32_t uid)
{
    auto it = m_blocks.find(uid);
    if (it == m_blocks.end())
        return;
    // Comes before the erase, which destroys the owner read here.
    m_owned.remove(it->second.owner, uid);
    m_blocks.erase(it);
}

found<const sharemem_block> sharemem_table::owned_by(uint32_t client, uint32_t uid) const
{
    return find_owned(m_blocks, uid, client, ERROR_INVALID_SHAREMEM_UID);
}

void sharemem_table::forget_owner(uint32_t owner)
{
    for (uint32_t uid : m_owned.take(owner))
        m_blocks.erase(uid);
}

const sharemem_block *sharemem_table::find(uint32_t uid) const { return find_in(m_blocks, uid); }

} // namespace sim

// Shared-memory blocks: files that a client draws into and the server maps
// read-only to compose from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/resource.hpp"

#include "reply.hpp"

namespace sim {

// A block: the client's file, kept open. The server never maps it: a client
// may shrink the file at any time, and a read through a mapping past the
// new end would kill the server (SIGBUS). Each draw copies the pixels with
// pread instead, which simply comes back short.
struct sharemem_block {
    uint32_t uid = 0;
    uint32_t owner = 0;
    uint16_t width = 0, height = 0;
    bool has_alpha = false; // a plane of one byte a pixel after the 16-bit pixels
    std::string path;
    common::unique_fd fd;
    size_t size = 0;

    // The block's bytes as the file holds them now, or nullptr when the file
    // no longer holds them all (truncated, or unreadable).
    const uint8_t *read() const;

private:
    mutable std::vector<uint8_t> m_copy;
};

// Only plain files directly in the blocks' folder (/dev/shm on a system) are
// read, so a client cannot make the server read (and show in screenshots) a
// file elsewhere.
inline constexpr const char *k_sharemem_folder = "/dev/shm";
bool safe_sharemem_path(const std::string &path, std::string_view folder = k_sharemem_folder);

class sharemem_table {
public:
    // Blocks come from files directly in folder; a test or a fuzz run
    // names a private one.
    explicit sharemem_table(std::string folder = k_sharemem_folder) : m_folder(std::move(folder)) {}

    // Blocks one client may hold, each keeping a descriptor open, and the
    // bytes of one block (the largest screen's with an alpha plane fits):
    // ERROR_CANT_SHARE_MEM beyond either. A sparse file costs its creator
    // nothing, but every draw copies the whole block.
    static constexpr size_t k_max_blocks_per_client = 64;
    static constexpr size_t k_max_block_bytes = size_t(64) << 20;

    // In 64 bits: 65535 x 32769 x 2 is past 4 GiB and would wrap to a few
    // bytes in a 32-bit size_t, admitting a huge block on a tiny file.
    static uint64_t block_bytes(uint16_t width, uint16_t height, uint8_t alpha)
    {
        return uint64_t{width} * height * (alpha ? 3 : 2);
    }

    // Takes width x height 16-bit pixels (and the alpha plane) from the
    // file. user is the requesting peer's uid: the server reads with its own
    // rights, so it takes only a file that user owns (any for root), or
    // another user's private file would show on the screen.
    reply create(uint32_t owner, uint32_t user, uint16_t width, uint16_t height, uint8_t alpha,
                 const std::string &path);
    found<const sharemem_block> owned_by(uint32_t client, uint32_t uid) const;
    void erase(uint32_t uid);
    void forget_owner(uint32_t owner);

    const sharemem_block *find(uint32_t uid) const;
    size_t count_of(uint32_t owner) const { return m_owned.of(owner); }
    const std::map<uint32_t, sharemem_block> &all() const { return m_blocks; }

private:
    std::string m_folder;
    std::map<uint32_t, sharemem_block> m_blocks;
    owner_index<uint32_t> m_owned; // live blocks per client
    uint32_t m_counter = 0;
};

} // namespace sim

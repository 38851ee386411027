// What the clients of one user hold together. Each client has limits of its
// own, but a user may open many connections, so what every client shares
// (the server's descriptors, the 16-bit tab uids, timers, the pixel pool,
// the memory for texts and names) is also divided by the peer's uid: a user
// other than root and the server's own holds at most a quarter of each, and
// all such users together at most half, so that root and the server's own
// user (the manager, the developer's programs, the tests) always keep room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace sim {

enum class share : uint8_t {
    descriptors, // connections, and the open files of shared-memory blocks
    tab_uids,
    timers,
    pixel_bytes, // drawables fed by messages, and shared-memory blocks
    text_bytes,  // texts and picture names of widgets, bus names, client names
};
inline constexpr size_t k_share_kinds = 5;

struct share_pools {
    // Descriptors for clients: the server's own limit less what it keeps
    // for itself, at most 4096 (set by the transport from the limit).
    uint64_t descriptors = 1024 - 64;
    uint64_t tab_uids = 0xFFFF; // the uids a tab travels as
    uint64_t timers = 8192;
    uint64_t pixel_bytes = uint64_t(256) << 20;
    uint64_t text_bytes = uint64_t(256) << 20;

    uint64_t of(share what) const;
};

// Raises the process's soft limit of descriptors as far as the clients'
// pool needs and the hard limit allows, and returns the descriptors left for
// clients: the limit less 64 that the server keeps for its own files, at most
// 4096.
uint64_t client_descriptors();

class user_shares {
public:
    // A user other than these two holds a quarter of a pool at most, and
    // all of them together half.
    static constexpr uint64_t k_user_divisor = 4;
    static constexpr uint64_t k_others_divisor = 2;

    explicit user_shares(uint32_t server_user, share_pools pools = {})
        : m_server_user(server_user), m_pools(pools)
    {
    }

    bool privileged(uint32_t user) const { return user == 0 || user == m_server_user; }
    // Whether user may take amount more of what.
    bool admit(uint32_t user, share what, uint64_t amount) const;
    void take(uint32_t user, share what, uint64_t amount);
    void give_back(uint32_t user, share what, uint64_t amount);

    uint64_t held(uint32_t user, share what) const;
    uint64_t held_in_all(share what) const { return m_all[index(what)]; }
    const share_pools &pools() const { return m_pools; }
    void set_pools(const share_pools &pools) { m_pools = pools; }

private:
    using amounts = std::array<uint64_t, k_share_kinds>;
    static size_t index(share what) { return static_cast<size_t>(what); }

    uint32_t m_server_user;
    share_pools m_pools;
    std::map<uint32_t, amounts> m_users; // users holding anything
    amounts m_others{};                  // every user but the privileged ones
    amounts m_all{};
};

} // namespace sim

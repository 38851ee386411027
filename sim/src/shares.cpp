/*
 * Keeps the accounts that divide the server's resources among users, and sizes the descriptor pool
 * from the process's limit. admit only answers and records nothing, so a caller asks it first,
 * records with take, and later returns the amount with give_back. The tallies per user, for all
 * users and for the unprivileged ones move together.
 */
#include "shares.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace sim {

uint64_t client_descriptors()
{
    constexpr uint64_t k_kept = 64, k_most = 4096;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return share_pools{}.descriptors;
    // Only the soft limit rises, to 4160 or to a lower hard limit; if setrlimit fails, the limit
    // read before still counts.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < k_most + k_kept) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                              ? rlim_t(k_most + k_kept)
                              : std::min<rlim_t>(limit.rlim_max, k_most + k_kept);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    uint64_t soft = limit.rlim_cur == RLIM_INFINITY ? k_most + k_kept : uint64_t(limit.rlim_cur);
    // Compared before subtracting, so a limit of 64 or less gives 1 instead of wrapping; 1024
    // gives 960.
    return soft <= k_kept ? 1 : std::min(soft - k_kept, k_most);
}

uint64_t share_pools::of(share what) const
{
    switch (what) {
    case share::descriptors: return descriptors;
    case share::tab_uids: return tab_uids;
    case share::timers: return timers;
    case share::pixel_bytes: return pixel_bytes;
    case share::text_bytes: return text_bytes;
    }
    return 0;
}

bool user_shares::admit(uint32_t user, share what, uint64_t amount) const
{
    const size_t i = index(what);
    // set_pools may shrink a pool below what is already held; the min then leaves room for 0, not
    // a wrapped huge number.
    const uint64_t pool = m_pools.of(what);
    // Differences, not sums: an amount near 2^64 cannot wrap a check.
    if (amount > pool - std::min(pool, m_all[i]))
        return false;
    if (privileged(user))
        return true;
    // Both bounds must hold: of 8192 timers, a user holding 2000 may take 48 more, provided the
    // others' 4096 still has that room.
    const uint64_t mine = pool / k_user_divisor, others = pool / k_others_divisor;
    return amount <= mine - std::min(mine, held(user, what)) &&
           amount <= others - std::min(others, m_others[i]);
}

void user_shares::take(uint32_t user, share what, uint64_t amount)
{
    // Keeps a zero amount from creating an empty entry in m_users.
    if (amount == 0)
        return;
    const size_t i = index(what);
    m_users[user][i] += amount;
    m_all[i] += amount;
    if (!privileged(user))
        m_others[i] += amount;
}

void user_shares::give_back(uint32_t user, share what, uint64_t amount)
{
    if (amount == 0)
        return;
    const size_t i = index(what);
    auto it = m_users.find(user);
    if (it == m_users.end())
        return;
    // Clamped to what the user holds, so giving back too much cannot wrap the unsigned tallies
    // below.
    amount = std::min(amount, it->second[i]);
    it->second[i] -= amount;
    m_all[i] -= amount;
    if (!privileged(user))
        m_others[i] -= amount;
    if (std::all_of(it->second.begin(), it->second.end(), [](uint64_t v) { return v == 0; }))
        m_users.erase(it);
}

uint64_t user_shares::held(uint32_t user, share what) const
{
    auto it = m_users.find(user);
    return it == m_users.end() ? 0 : it->second[index(what)];
}

} // namespace sim

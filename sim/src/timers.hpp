// The clients' timers: each expiry is an event to the owner with the
// timer's uid and the value it was created with.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "message.hpp"
#include "reply.hpp"
#include "shares.hpp"

namespace sim {

struct timer {
    uint32_t uid = 0;
    uint32_t owner = 0;
    uint32_t user = 0; // the owner's peer's uid
    int32_t value = 0;
    int32_t interval = 0; // milliseconds, above 0
    bool repeat = false;
    int64_t due = 0;
};

class timer_table {
public:
    // Timers one client may hold (ZUVO_ERROR_CANT_RESERVE_UID beyond), and
    // the shortest interval: a shorter one is taken as this.
    static constexpr size_t k_max_timers_per_client = 64;
    static constexpr int32_t k_min_interval_ms = 10;

    // With shares, what each user's timers hold together is kept there too.
    explicit timer_table(user_shares *shares = nullptr) : m_shares(shares) {}

    // The live timers of every client are bounded by the 16-bit uids they
    // travel as, and by the user's share. user is the owner's peer's uid.
    reply create(uint32_t owner, int32_t value, int32_t interval, uint8_t repeat, int64_t now,
                 uint32_t user = 0);
    reply remove(uint32_t client, uint16_t wire);
    void forget_owner(uint32_t owner);

    // Queues an event for every timer due at now. A repeating timer runs
    // on; one that fell behind (a busy server) fires once and starts over
    // from now rather than in a burst.
    void fire(int64_t now, std::vector<message> &outbox);
    // The earliest due time, or -1 without timers.
    int64_t next_due() const;

    const timer *find_by_wire(uint16_t low) const;
    const std::map<uint32_t, timer> &all() const { return m_timers; }
    // Timers looked at by fire and next_due so far: those due, and the
    // earliest, never the others (for the tests of a flat loop pass).
    uint64_t visits() const { return m_visits; }

private:
    void drop(uint32_t uid);

    user_shares *m_shares;
    std::map<uint32_t, timer> m_timers;
    // (due, uid) of every timer, earliest first, so a pass looks at the due
    // ones alone however many wait.
    std::set<std::pair<int64_t, uint32_t>> m_by_due;
    mutable uint64_t m_visits = 0;
    owner_index<uint32_t> m_owned; // live timers per client
    uint32_t m_counter = 0;
};

} // namespace sim

/*
 * Keeps the clients' timers and turns their expiries into event messages. A timer is recorded in a
 * map by uid, in an ordered set of (due, uid) and in an index by owner, and its user's share is
 * charged alongside when shares are kept. create and the removing methods change these records
 * together. fire takes due entries from the front of the set and next_due reads that same front
 * entry, so both rely on the set holding the due time stored in the timer.
 */
#include "timers.hpp"

#include "uids.hpp"

namespace sim {

reply timer_table::create(uint32_t owner, int32_t value, int32_t interval, uint8_t repeat,
                          int64_t now, uint32_t user)
{
    if (interval <= 0)
        return reply_error(ERROR_INCORRECT_FORMAT);
    // Thousands of 1 ms timers whose events nobody reads would flood the
    // server; each client has a few, and none fires more often than the
    // shortest interval.
    if (interval < k_min_interval_ms)
        interval = k_min_interval_ms;
    // The refusals come before anything is stored or charged, so a refused timer leaves nothing to
    // undo.
    if (m_owned.of(owner) >= k_max_timers_per_client)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    if (m_shares && !m_shares->admit(user, share::timers, 1))
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    uint32_t uid = next_uid(k_timer_class, k_wire16_uids, m_counter, m_timers);
    if (uid == 0)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    m_timers[uid] = timer{uid, owner, user, value, interval, repeat != 0, now + interval};
    m_by_due.emplace(now + interval, uid);
    m_owned.add(owner, uid);
    if (m_shares)
        m_shares->take(user, share::timers, 1);
    return reply_created(uid);
}

reply timer_table::remove(uint32_t client, uint16_t wire)
{
    auto t = find_owned(m_timers, k_timer_class | wire, client, ERROR_INVALID_UID);
    if (!t)
        return t.refusal();
    drop(t->uid);
    return reply_ok();
}

void timer_table::drop(uint32_t uid)
{
    auto it = m_timers.find(uid);
    if (it == m_timers.end())
        return;
    m_owned.remove(it->second.owner, uid);
    // The set is searched by the exact pair, so due has to be read while the timer still exists.
    m_by_due.erase({it->second.due, uid});
    if (m_shares)
        m_shares->give_back(it->second.user, share::timers, 1);
    m_timers.erase(it);
}

void timer_table::forget_owner(uint32_t owner)
{
    for (uint32_t uid : m_owned.take(owner)) {
        auto it = m_timers.find(uid);
        if (it == m_timers.end())
            continue;
        m_by_due.erase({it->second.due, uid});
        if (m_shares)
            m_shares->give_back(it->second.user, share::timers, 1);
        m_timers.erase(it);
    }
}

void timer_table::fire(int64_t now, std::vector<message> &outbox)
{
    while (!m_by_due.empty() && m_by_due.begin()->first <= now) {
        ++m_visits;
        uint32_t uid = m_by_due.begin()->second;
        m_by_due.erase(m_by_due.begin());
        timer &t = m_timers.at(uid);
        outbox.push_back(message_to(t.owner, message_kind::event, k_event_port,
                                    zuvo::server::timer_event(t.uid, t.value)));
        if (!t.repeat) {
            // t refers into the map, so its owner and user are used before the erase.
            m_owned.remove(t.owner, uid);
            if (m_shares)
                m_shares->give_back(t.user, share::timers, 1);
            m_timers.erase(uid);
            continue;
        }
        // With due 100 and interval 10, a pass at 105 sets 110 and keeps the rhythm; a pass at 135
        // finds 110 already past and sets 145. The new due is later than now either way, which is
        // what ends the loop.
        t.due += t.interval;
        if (t.due <= now)
            t.due = now + t.interval;
        m_by_due.emplace(t.due, uid);
    }
}

int64_t timer_table::next_due() const
{
    if (m_by_due.empty())
        return -1;
    ++m_visits;
    return m_by_due.begin()->first;
}

const timer *timer_table::find_by_wire(uint16_t low) const
{
    return find_in(m_timers, k_timer_class | low);
}

} // namespace sim

/*
 * Keeps the clients' timers in a map by uid, with a count per owner beside it that bounds how many
 * each may hold. Creating a timer adds to both, and each way a timer ends has to take it out of
 * both. The caller passes in the time, asks for the earliest due time and calls fire to collect
 * expired timers as messages.
 */
#include "timers.hpp"

#include "uids.hpp"

namespace sim {

reply timer_table::create(uint32_t owner, int32_t value, int32_t interval, uint8_t repeat,
                          int64_t now)
{
    if (interval <= 0)
        return reply_error(ERROR_INCORRECT_FORMAT);
    // Thousands of 1 ms timers whose events nobody reads would flood the
    // server; each client has a few, and none fires more often than the
    // shortest interval.
    if (interval < k_min_interval_ms)
        interval = k_min_interval_ms;
    if (m_owned.of(owner) >= k_max_timers_per_client)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    uint32_t uid = next_uid(k_timer_class, k_wire16_uids, m_counter, m_timers);
    if (uid == 0)
        return reply_error(ZUVO_ERROR_CANT_RESERVE_UID);
    m_timers[uid] = timer{uid, owner, value, interval, repeat != 0, now + interval};
    m_owned.add(owner);
    return reply_created(uid);
}

reply timer_table::remove(uint32_t client, uint16_t wire)
{
    auto t = find_owned(m_timers, k_timer_class | wire, client, ERROR_INVALID_UID);
    if (!t)
        return t.refusal();
    // The request carries only the low 16 bits; the entry found holds the full uid that the map is
    // keyed by.
    drop(t->uid);
    return reply_ok();
}

void timer_table::drop(uint32_t uid)
{
    auto it = m_timers.find(uid);
    if (it == m_timers.end())
        return;
    // The owner is read from the entry, so this comes before the erase.
    m_owned.remove(it->second.owner);
    m_timers.erase(it);
}

void timer_table::forget_owner(uint32_t owner)
{
    std::erase_if(m_timers, [&](auto &e) { return e.second.owner == owner; });
    m_owned.forget(owner);
}

void timer_table::fire(int64_t now, std::vector<message> &outbox)
{
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        timer &t = it->second;
        if (t.due > now) {
            ++it;
            continue;
        }
        outbox.push_back(message_to(t.owner, message_kind::event, k_event_port,
                                    zuvo::server::timer_event(t.uid, t.value)));
        if (!t.repeat) {
            m_owned.remove(t.owner);
            it = m_timers.erase(it);
            continue;
        }
        // Counting from the old due time avoids drift: due 100, interval 50, fired at 120 gives
        // 150. Fired at 400, 150 is already past, so it becomes 450.
        t.due += t.interval;
        if (t.due <= now)
            t.due = now + t.interval;
        ++it;
    }
}

int64_t timer_table::next_due() const
{
    int64_t next = -1;
    for (const auto &[uid, t] : m_timers)
        if (next < 0 || t.due < next)
            next = t.due;
    return next;
}

const timer *timer_table::find_by_wire(uint16_t low) const
{
    return find_in(m_timers, k_timer_class | low);
}

} // namespace sim

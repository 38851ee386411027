// Uids of the server's objects: the class in the top four bits, a counter
// below. Tab and timer uids travel as their low 16 bits, so those must be
// unique among the live objects of their class; widgets and shared-memory
// blocks use all 28 bits.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t k_widget_class = 0x10000000;
constexpr uint32_t k_tab_class = 0x20000000;
constexpr uint32_t k_timer_class = 0x30000000;
constexpr uint32_t k_sharemem_class = 0x40000000;
constexpr uint32_t k_wire16_uids = 0xFFFF;
constexpr uint32_t k_wide_uids = 0x0FFFFFFF;

// The next free uid of a class after counter, skipping 0 and the live ones;
// 0 when every uid of the class is taken.
template <class Map>
uint32_t next_uid(uint32_t class_bits, uint32_t low_mask, uint32_t &counter, const Map &live)
{
    for (uint32_t tries = 0; tries <= low_mask; ++tries) {
        counter = (counter + 1) & low_mask;
        if (counter == 0)
            continue;
        uint32_t uid = class_bits | counter;
        if (!live.count(uid))
            return uid;
    }
    return 0;
}

} // namespace sim

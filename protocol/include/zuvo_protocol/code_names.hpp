// The names of the protocol's result and event codes, made from the codes'
// lists in zuvo_codes.h: the one table behind the client library's printing
// and the stand-in server's trace. A name in a list without its constant
// does not compile; the lists are held to code order here.
#pragma once

#include "zuvo_codes.h"

#include <cstddef>
#include <cstdint>

namespace zuvo::names {

struct code_name {
    uint32_t code;
    const char *name;
};

#define ZUVO_CODE_NAME_(name) {name, #name},
inline constexpr code_name k_results[] = {ZUVO_RESULT_CODES(ZUVO_CODE_NAME_)};
inline constexpr code_name k_events[] = {ZUVO_EVENT_CODES(ZUVO_CODE_NAME_)};
inline constexpr code_name k_request_codes[] = {ZUVO_REQUEST_CODES(ZUVO_CODE_NAME_)};
#undef ZUVO_CODE_NAME_

template <size_t N> constexpr bool in_code_order(const code_name (&list)[N])
{
    for (size_t i = 1; i < N; ++i)
        if (list[i - 1].code >= list[i].code)
            return false;
    return true;
}
static_assert(in_code_order(k_results) && in_code_order(k_events) &&
              in_code_order(k_request_codes));

template <size_t N> constexpr const char *name_in(const code_name (&list)[N], uint32_t code)
{
    for (const code_name &entry : list)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

// NULL for a code without a name. Success prints as words, not as its
// constant.
constexpr const char *result_name(uint32_t code)
{
    return code == ZUVO_NO_ERROR ? "No error" : name_in(k_results, code);
}
constexpr const char *event_name(uint32_t code) { return name_in(k_events, code); }

} // namespace zuvo::names

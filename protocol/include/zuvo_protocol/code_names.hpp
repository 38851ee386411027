// The names of the protocol's result and event codes, in code order: the one
// table behind the client library's printing and the stand-in server's trace.
#pragma once

#include "zuvo.h"

#include <cstddef>
#include <cstdint>

namespace zuvo::names {

// Indexed by code - ZUVO_NO_ERROR; NULL where a code has no name.
inline constexpr const char *k_results[] = {
    "No error",
    "ERROR_ASYNC_RESPONSE",
    "ERROR_CANT_SEND_DATA",
    "ERROR_CANT_READ_DATA",
    "ERROR_INCORRECT_FORMAT",
    "ERROR_INCORRECT_ANSWER_FORMAT",
    "ERROR_CANT_LOAD_PICTURE",
    "ERROR_TOO_MANY_WIDGETS",
    "ERROR_NO_MEMORY",
    "ERROR_INVALID_WINDOW_SIZE",
    "ERROR_RESTRICTED_COMMAND",
    "ERROR_WINDOW_OUT_OF_RANGE",
    "ERROR_INVALID_UID",
    "ERROR_INVALID_TAB_UID",
    "ERROR_NO_VISIBLE_TAB",
    "ERROR_CANT_CREATE_TAB",
    "ERROR_DESTROY_DELAYED",
    nullptr,
    "ERROR_FILE_NOT_FOUND",
    "ERROR_OLD_WINDOW_HAS_NO_FG",
    "ERROR_INVALID_SWAP_MODE",
    "ZUVO_ERROR_INCORRECT_BLOB_SIZE",
    "ERROR_SHMEM_IN_USE",
    "ERROR_INVALID_SHAREMEM_UID",
    "ERROR_SHAREMEM_HAS_NO_ALPHA",
    "ERROR_CANT_SHARE_MEM",
    "ERROR_PIXEL_OUT_OF_RANGE",
    "ERROR_INVALID_ARGUMENT",
    "ZUVO_ERROR_BUS_ALREADY_REGISTERED",
    "ZUVO_ERROR_CANT_RESERVE_UID",
    "ZUVO_ERROR_INVALID_BUS",
    "ZUVO_ERROR_NO_OWNER",
    "ZUVO_ERROR_ALREADY_SUBSCRIBED",
    "ZUVO_ERROR_NOT_SUBSCRIBED",
    "ZUVO_ERROR_NOT_ALLOWED_TO_SEND",
    "ZUVO_ERROR_INVALID_IPC_PORT",
    "ZUVO_ERROR_INVALID_IPC_ANSWER_PORT",
    "ZUVO_ERROR_INVALID_IPC_MESSAGE_FORMAT",
    "ERROR_TIMED_OUT",
};

// Indexed by code - ZUVO_SR_INIT; 0x8000000C has no name.
inline constexpr const char *k_events[] = {
    "ZUVO_SR_INIT",
    "ZUVO_SR_ERROR",
    "ZUVO_SR_NEW_RESOLUTION",
    "ZUVO_SR_NEW_CLIENT",
    "ZUVO_SR_DESTROYED_CLIENT",
    "ZUVO_SR_MOVED_TO_BG",
    "ZUVO_SR_MOVED_TO_FG",
    "ZUVO_SR_TOUCH_EVENT",
    "ZUVO_SR_EXIT",
    "ZUVO_SR_TIMER",
    "ZUVO_SR_SCROLL",
    "ZUVO_SR_TAB_DRAG",
    nullptr,
    "ZUVO_SR_NEW_WIDGET",
};

template <size_t N>
constexpr const char *name_in(const char *const (&table)[N], uint32_t base, uint32_t code)
{
    if (code < base || code - base >= N)
        return nullptr;
    return table[code - base];
}

// NULL for a code without a name.
constexpr const char *result_name(uint32_t code) { return name_in(k_results, ZUVO_NO_ERROR, code); }
constexpr const char *event_name(uint32_t code) { return name_in(k_events, ZUVO_SR_INIT, code); }

} // namespace zuvo::names

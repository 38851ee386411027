// The names of result and event codes, and the printing functions.
#include "zuvo.h"

#include <cstdio>

namespace {

// Indexed by code - ZUVO_NO_ERROR; NULL where a code has no printed name.
constexpr const char *k_error_names[] = {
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
    nullptr, // ERROR_PIXEL_OUT_OF_RANGE
    nullptr, // ERROR_INVALID_ARGUMENT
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
};

// Indexed by code - ZUVO_SR_INIT; 0x8000000C has no name.
constexpr const char *k_event_names[] = {
    "ZUVO_SR_INIT",        "ZUVO_SR_ERROR",     "ZUVO_SR_NEW_RESOLUTION",
    "ZUVO_SR_NEW_CLIENT",  "ZUVO_SR_DESTROYED_CLIENT", "ZUVO_SR_MOVED_TO_BG",
    "ZUVO_SR_MOVED_TO_FG", "ZUVO_SR_TOUCH_EVENT", "ZUVO_SR_EXIT",
    "ZUVO_SR_TIMER",       "ZUVO_SR_SCROLL",    "ZUVO_SR_TAB_DRAG",
    nullptr,               "ZUVO_SR_NEW_WIDGET",
};

// Strings and blobs point into the received frame; an empty one may have no
// pointer at all.
const char *bytes_of(const wirelet_value *value)
{
    return value->value.as_pointer ? static_cast<const char *>(value->value.as_pointer) : "";
}

template <size_t N> const char *name_in(const char *const (&table)[N], uint32_t base, uint32_t code)
{
    if (code < base || code - base >= N)
        return nullptr;
    return table[code - base];
}

} // namespace

extern "C" {

ZUVO_API void zuvo_print_error(uint32_t code, uint8_t print_success)
{
    if (code < ZUVO_NO_ERROR) {
        if (print_success)
            std::printf("Not an error: %X\n", static_cast<unsigned>(code));
        return;
    }
    if (code == ZUVO_NO_ERROR) {
        if (print_success)
            std::printf("No error\n");
        return;
    }
    if (const char *name = name_in(k_error_names, ZUVO_NO_ERROR, code))
        std::printf("%s\n", name);
    else
        std::printf("Unknown error %X\n", static_cast<unsigned>(code));
}

ZUVO_API void zuvo_print_event(uint32_t code)
{
    if (const char *name = name_in(k_event_names, ZUVO_SR_INIT, code))
        std::printf("%s", name);
    else
        std::printf("Unknown event %d", static_cast<int>(static_cast<int32_t>(code)));
}

ZUVO_API void zuvo_print_type(const wirelet_value *value)
{
    if (value == nullptr)
        return;
    switch (value->type) {
    case WIRELET_TYPE_BYTE:
        std::printf("uint8_t %X ", static_cast<unsigned>(value->value.as_byte));
        break;
    case WIRELET_TYPE_SHORT:
        std::printf("uint16_t %X ", static_cast<unsigned>(value->value.as_short));
        break;
    case WIRELET_TYPE_LONG:
        std::printf("uint32_t %X ", static_cast<unsigned>(value->value.as_long));
        break;
    case WIRELET_TYPE_STRING:
        std::printf("string (%d) '%.*s' ", static_cast<int>(value->length),
                    static_cast<int>(value->length), bytes_of(value));
        break;
    case WIRELET_TYPE_BLOB:
        // %.*s stops at the first NUL byte and never reads past length.
        std::printf("BLOB (%d) '%.*s' ", static_cast<int>(value->length),
                    static_cast<int>(value->length), bytes_of(value));
        break;
    default:
        break;
    }
}

} // extern "C"

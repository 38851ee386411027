// The names of result and event codes, and the printing functions.
#include "zuvo.h"
#include "zuvo_protocol/code_names.hpp"

#include <cstdio>

namespace {

// Strings and blobs point into the received frame; an empty one may have no
// pointer at all.
const char *bytes_of(const wirelet_value *value)
{
    return value->value.as_pointer ? static_cast<const char *>(value->value.as_pointer) : "";
}

} // namespace

extern "C" {

// Two codes that the library returns itself, never a server's reply, have no
// printed name: they are reported as unknown codes.
ZUVO_API const char *zuvo_error_name(uint32_t code)
{
    if (code == ERROR_PIXEL_OUT_OF_RANGE || code == ERROR_INVALID_ARGUMENT)
        return nullptr;
    return zuvo::names::result_name(code);
}

ZUVO_API const char *zuvo_event_name(uint32_t kind) { return zuvo::names::event_name(kind); }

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
    if (const char *name = zuvo_error_name(code))
        std::printf("%s\n", name);
    else
        std::printf("Unknown error %X\n", static_cast<unsigned>(code));
    // A pipe holds it back otherwise, and a test runner that ends the
    // program would lose the one line that tells what went wrong.
    std::fflush(stdout);
}

ZUVO_API void zuvo_print_event(uint32_t code)
{
    if (const char *name = zuvo_event_name(code))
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
    default: break;
    }
}

} // extern "C"

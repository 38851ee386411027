/* zuvo_codes.h on its own in C11: nothing is included before it, and its
 * constants and lists are used as an application's C would. */
#include "zuvo_codes.h"

#include <stddef.h>

#define ZUVO_VALUE_OF_(name) name,

const uint32_t zuvo_codes_listed_in_c[] = {ZUVO_EVENT_CODES(ZUVO_VALUE_OF_) ZUVO_RESULT_CODES(
    ZUVO_VALUE_OF_) ZUVO_REQUEST_CODES(ZUVO_VALUE_OF_)};
const size_t zuvo_codes_count_in_c =
    sizeof zuvo_codes_listed_in_c / sizeof zuvo_codes_listed_in_c[0];

/* The others a C program switches on or masks with. */
_Static_assert(ZUVO_UID_CLASS(0x20000005u) == ZUVO_UID_TAB, "uid class of a tab");
_Static_assert(ZUVO_PORT_EVENT == ZUVO_SR_INIT, "events come on the first of the library's ports");

/* Compiled as C11: the public header must stay plain C. */
#include "zuvo.h"

int zuvo_header_c_check(void);

int zuvo_header_c_check(void)
{
    zuvo_window window = {10, 2, 3, 4, 1};
    zuvo_system system = {0};
    system.resolution[2] = (uint16_t)(window.x + window.y);
    return system.resolution[2] + window.width + window.height + window.shown;
}

// The per-pixel conversion rule, written apart from the library's, for the
// tests of the kernels and of zuvo_update_sharemem.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuvo_test {

// count source pixels (3 bytes, or 4 with alpha when rgba) into 16-bit
// values low byte first, and into 255 minus alpha when alpha is not null.
inline void pixel_rule(const uint8_t *source, bool rgba, uint8_t *pixel, uint8_t *alpha,
                       size_t count)
{
    for (size_t i = 0; i < count; ++i, source += rgba ? 4 : 3) {
        uint16_t value = static_cast<uint16_t>(((source[0] << 8) & 0xF800) |
                                               ((source[1] << 3) & 0x07E0) | (source[2] >> 3));
        uint8_t transparency = 0;
        if (rgba && source[3] != 255) {
            value = 0;
            transparency = static_cast<uint8_t>(255 - source[3]);
        }
        pixel[2 * i] = static_cast<uint8_t>(value);
        pixel[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        if (alpha)
            alpha[i] = transparency;
    }
}

} // namespace zuvo_test

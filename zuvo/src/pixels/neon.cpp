// NEON: sixteen pixels a step, loaded apart into one register per colour
// (and alpha), widened and merged with shift-right-and-insert. A portable
// 32-bit ARM build cannot assume NEON, so this file alone is compiled for
// it there and its functions run only when the system reports NEON; on
// 64-bit ARM it is always present.
#include "pixels.hpp"

#if defined(ZUVO_PIXELS_NEON)

#if defined(__arm__)
#pragma GCC target("fpu=neon")
#endif

#include <arm_neon.h>

namespace zuvo::pixels {

namespace {

// Red, green and blue bytes of eight pixels into 5-6-5 values: red in the
// top 5 bits, green inserted below it, blue below that.
uint16x8_t rgb565(uint8x8_t red, uint8x8_t green, uint8x8_t blue)
{
    uint16x8_t value = vshll_n_u8(red, 8);
    value = vsriq_n_u16(value, vshll_n_u8(green, 8), 5);
    return vsriq_n_u16(value, vshll_n_u8(blue, 8), 11);
}

// Sixteen values stored low byte first; byte stores need no alignment.
void store_values(uint8_t *pixel, uint16x8_t low, uint16x8_t high)
{
    vst1q_u8(pixel, vreinterpretq_u8_u16(low));
    vst1q_u8(pixel + 16, vreinterpretq_u8_u16(high));
}

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x16x4_t v = vld4q_u8(source + 4 * i);
        // Colours of pixels that are not fully opaque become 0.
        const uint8x16_t opaque = vceqq_u8(v.val[3], vdupq_n_u8(255));
        const uint8x16_t red = vandq_u8(v.val[0], opaque);
        const uint8x16_t green = vandq_u8(v.val[1], opaque);
        const uint8x16_t blue = vandq_u8(v.val[2], opaque);
        store_values(pixel + 2 * i, rgb565(vget_low_u8(red), vget_low_u8(green), vget_low_u8(blue)),
                     rgb565(vget_high_u8(red), vget_high_u8(green), vget_high_u8(blue)));
        // 255 minus alpha is the complement of the byte.
        if constexpr (alpha_plane)
            vst1q_u8(alpha + i, vmvnq_u8(v.val[3]));
    }
    reference_rgba(source + 4 * i, pixel + 2 * i, alpha_plane ? alpha + i : nullptr, count - i);
}

} // namespace

void neon_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x16x3_t v = vld3q_u8(source + 3 * i);
        store_values(
            pixel + 2 * i,
            rgb565(vget_low_u8(v.val[0]), vget_low_u8(v.val[1]), vget_low_u8(v.val[2])),
            rgb565(vget_high_u8(v.val[0]), vget_high_u8(v.val[1]), vget_high_u8(v.val[2])));
    }
    reference_rgb(source + 3 * i, pixel + 2 * i, count - i);
}

void neon_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    if (alpha != nullptr)
        rgba_groups<true>(source, pixel, alpha, count);
    else
        rgba_groups<false>(source, pixel, nullptr, count);
}

} // namespace zuvo::pixels

#endif

// NEON: sixteen pixels a step, loaded apart into one register per colour
// (and alpha). Each 5-6-5 value is built as its two bytes in 8-bit lanes,
// sixteen pixels an instruction, and the store interleaves the two byte
// planes into values low byte first (vst2.8): widening every colour to
// 16-bit lanes first would take twice the instructions. A portable 32-bit
// ARM build cannot assume NEON, so this file alone is compiled for it there
// and its functions run only when the system reports NEON; on 64-bit ARM it
// is always present.
#include "pixels.hpp"

#if defined(ZUVO_PIXELS_NEON)

#if defined(__arm__)
#pragma GCC target("fpu=neon")
#endif

#include <arm_neon.h>

namespace zuvo::pixels {

namespace {

// The two bytes of sixteen 5-6-5 values: the high one is red's top five
// bits over green's top three, the low one green's next three over blue's
// top five; shift-right-and-insert keeps the bits it does not fill.
uint8x16x2_t rgb565_bytes(uint8x16_t red, uint8x16_t green, uint8x16_t blue)
{
    uint8x16x2_t bytes;
    bytes.val[0] = vsriq_n_u8(vshlq_n_u8(green, 3), blue, 3);
    bytes.val[1] = vsriq_n_u8(red, green, 5);
    return bytes;
}

// The loops walk pointers and count down: indexed addresses cost the
// compiler three or four instructions a step to rebuild, as many as half
// the conversion's own.
template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    for (; count >= 16; count -= 16, source += 64, pixel += 32) {
        const uint8x16x4_t v = vld4q_u8(source);
        // 255 minus alpha is the complement of the byte, and it is 0 for
        // exactly the opaque pixels, the only ones whose colour is kept.
        const uint8x16_t transparency = vmvnq_u8(v.val[3]);
        const uint8x16_t opaque = vceqq_u8(transparency, vdupq_n_u8(0));
        uint8x16x2_t bytes = rgb565_bytes(v.val[0], v.val[1], v.val[2]);
        bytes.val[0] = vandq_u8(bytes.val[0], opaque);
        bytes.val[1] = vandq_u8(bytes.val[1], opaque);
        vst2q_u8(pixel, bytes);
        if constexpr (alpha_plane) {
            vst1q_u8(alpha, transparency);
            alpha += 16;
        }
    }
    reference_rgba(source, pixel, alpha, count);
}

} // namespace

void neon_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    for (; count >= 16; count -= 16, source += 48, pixel += 32) {
        const uint8x16x3_t v = vld3q_u8(source);
        vst2q_u8(pixel, rgb565_bytes(v.val[0], v.val[1], v.val[2]));
    }
    reference_rgb(source, pixel, count);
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

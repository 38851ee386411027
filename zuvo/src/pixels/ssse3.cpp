// SSSE3: the byte shuffle gathers each pixel's bytes into 16-bit lanes, red
// and green in one, blue (and alpha) in another, eight pixels a register.
// Compiled for SSSE3 here only, and called only when the CPU reports it.
#include "pixels.hpp"

#if defined(ZUVO_PIXELS_X86)

#include <immintrin.h>

// Everything below is built for SSSE3; clang takes it as an attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

namespace zuvo::pixels {

namespace {

__m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Shuffles of four pixels of a register into 16-bit lanes red << 8 | green
// (the low half) and blue << 8, or blue << 8 | alpha (the high half); -1
// leaves a byte 0. Functions rather than globals, so that nothing runs at
// load time.
__m128i rgb_first() { return _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, -1, 2, -1, 5, -1, 8, -1, 11); }

// The same for pixels 4 to 7 of a load 8 bytes in.
__m128i rgb_second()
{
    return _mm_setr_epi8(5, 4, 8, 7, 11, 10, 14, 13, -1, 6, -1, 9, -1, 12, -1, 15);
}

__m128i rgba_lanes() { return _mm_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14); }

// red << 8 | green lanes and lanes with blue in the high byte into 5-6-5
// values.
__m128i rgb565(__m128i red_green, __m128i blue)
{
    const __m128i red = _mm_and_si128(red_green, _mm_set1_epi16(static_cast<short>(0xF800)));
    const __m128i green = _mm_and_si128(_mm_slli_epi16(red_green, 3), _mm_set1_epi16(0x07E0));
    return _mm_or_si128(_mm_or_si128(red, green), _mm_srli_epi16(blue, 11));
}

// Eight RGBA pixels: their values, cleared where not opaque, and their
// alpha values in 16-bit lanes.
__m128i eight_rgba565(const uint8_t *s, __m128i *alpha16)
{
    const __m128i a = _mm_shuffle_epi8(load(s), rgba_lanes());
    const __m128i b = _mm_shuffle_epi8(load(s + 16), rgba_lanes());
    const __m128i blue_alpha = _mm_unpackhi_epi64(a, b);
    *alpha16 = _mm_and_si128(blue_alpha, _mm_set1_epi16(0x00FF));
    const __m128i opaque = _mm_cmpeq_epi16(*alpha16, _mm_set1_epi16(255));
    return _mm_and_si128(rgb565(_mm_unpacklo_epi64(a, b), blue_alpha), opaque);
}

// Sixteen RGBA pixels: their values and, with an alpha plane, their
// transparency bytes.
template <bool alpha_plane> void sixteen_rgba(const uint8_t *s, uint8_t *pixel, uint8_t *alpha)
{
    __m128i low_alpha, high_alpha;
    store(pixel, eight_rgba565(s, &low_alpha));
    store(pixel + 16, eight_rgba565(s + 32, &high_alpha));
    // 255 minus alpha is the complement of the byte.
    if constexpr (alpha_plane)
        store(alpha, _mm_xor_si128(_mm_packus_epi16(low_alpha, high_alpha), _mm_set1_epi8(-1)));
}

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    // The alpha plane at pixel k; without one, no offset is taken from null.
    auto alpha_at = [alpha](size_t k) { return alpha_plane ? alpha + k : nullptr; };
    // Two steps a turn, for the reason given at ssse3_rgb.
    for (; i + 32 <= count; i += 32) {
        sixteen_rgba<alpha_plane>(source + 4 * i, pixel + 2 * i, alpha_at(i));
        sixteen_rgba<alpha_plane>(source + 4 * i + 64, pixel + 2 * i + 32, alpha_at(i + 16));
    }
    if (i + 16 <= count) {
        sixteen_rgba<alpha_plane>(source + 4 * i, pixel + 2 * i, alpha_at(i));
        i += 16;
    }
    reference_rgba(source + 4 * i, pixel + 2 * i, alpha_at(i), count - i);
}

// Eight RGB pixels; the second load ends with the eighth pixel, so nothing
// beyond is read.
void eight_rgb565(const uint8_t *s, uint8_t *pixel)
{
    const __m128i a = _mm_shuffle_epi8(load(s), rgb_first());
    const __m128i b = _mm_shuffle_epi8(load(s + 8), rgb_second());
    store(pixel, rgb565(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)));
}

} // namespace

void ssse3_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    // Four steps a turn: a frame that stays in the cache is bound by the
    // loads and stores in flight, and a longer turn lets more of them overlap.
    for (; i + 32 <= count; i += 32) {
        const uint8_t *s = source + 3 * i;
        uint8_t *p = pixel + 2 * i;
        eight_rgb565(s, p);
        eight_rgb565(s + 24, p + 16);
        eight_rgb565(s + 48, p + 32);
        eight_rgb565(s + 72, p + 48);
    }
    for (; i + 8 <= count; i += 8)
        eight_rgb565(source + 3 * i, pixel + 2 * i);
    reference_rgb(source + 3 * i, pixel + 2 * i, count - i);
}

void ssse3_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    if (alpha != nullptr)
        rgba_groups<true>(source, pixel, alpha, count);
    else
        rgba_groups<false>(source, pixel, nullptr, count);
}

} // namespace zuvo::pixels

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif

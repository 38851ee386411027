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

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i low_alpha, high_alpha;
        store(pixel + 2 * i, eight_rgba565(source + 4 * i, &low_alpha));
        store(pixel + 2 * i + 16, eight_rgba565(source + 4 * i + 32, &high_alpha));
        // 255 minus alpha is the complement of the byte.
        if constexpr (alpha_plane)
            store(alpha + i,
                  _mm_xor_si128(_mm_packus_epi16(low_alpha, high_alpha), _mm_set1_epi8(-1)));
    }
    reference_rgba(source + 4 * i, pixel + 2 * i, alpha_plane ? alpha + i : nullptr, count - i);
}

} // namespace

void ssse3_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    // The second load ends with the eighth pixel: nothing beyond is read.
    for (; i + 8 <= count; i += 8) {
        const uint8_t *s = source + 3 * i;
        const __m128i a = _mm_shuffle_epi8(load(s), rgb_first());
        const __m128i b = _mm_shuffle_epi8(load(s + 8), rgb_second());
        store(pixel + 2 * i, rgb565(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)));
    }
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

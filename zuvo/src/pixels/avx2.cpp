// AVX2: the shuffles of the SSSE3 kernel on both 128-bit halves at once,
// sixteen pixels a step. The byte shuffle stays inside each half, so for
// RGB each half is loaded from where its pixels start; RGBA pixels fill
// whole registers and are put in order after the arithmetic. Compiled for
// AVX2 here only, and called only when the CPU and the system report it.
#include "pixels.hpp"

#if defined(ZUVO_PIXELS_X86)

#include <immintrin.h>

// Everything below is built for AVX2; clang takes it as an attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace zuvo::pixels {

namespace {

__m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The 16 bytes at low into the low half and those at high into the high half.
__m256i load_halves(const uint8_t *low, const uint8_t *high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

__m256i load256(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// Shuffles of four RGB pixels of each half into 16-bit lanes red << 8 |
// green (the low quarter words) and blue << 8 (the high ones); -1 leaves a
// byte 0.
__m256i rgb_first()
{
    return _mm256_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, -1, 2, -1, 5, -1, 8, -1, 11, //
                            1, 0, 4, 3, 7, 6, 10, 9, -1, 2, -1, 5, -1, 8, -1, 11);
}

// For halves whose pixels start 4 bytes in, so that the last load of a step
// ends with its last pixel.
__m256i rgb_second()
{
    return _mm256_setr_epi8(5, 4, 8, 7, 11, 10, 14, 13, -1, 6, -1, 9, -1, 12, -1, 15, //
                            5, 4, 8, 7, 11, 10, 14, 13, -1, 6, -1, 9, -1, 12, -1, 15);
}

// Four RGBA pixels of each half into red << 8 | green (the low quarter
// words) and blue << 8 | alpha (the high ones).
__m256i rgba_lanes()
{
    return _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14, //
                            1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14);
}

// red << 8 | green lanes and lanes with blue in the high byte into 5-6-5
// values.
__m256i rgb565(__m256i red_green, __m256i blue)
{
    const __m256i red = _mm256_and_si256(red_green, _mm256_set1_epi16(static_cast<short>(0xF800)));
    const __m256i green =
        _mm256_and_si256(_mm256_slli_epi16(red_green, 3), _mm256_set1_epi16(0x07E0));
    return _mm256_or_si256(_mm256_or_si256(red, green), _mm256_srli_epi16(blue, 11));
}

// Sixteen RGB pixels: 0-3 and 8-11 from the start of their halves, then
// 4-7 and 12-15 from 4 bytes in, so the loads cover the 48 bytes of the
// pixels and nothing beyond.
void sixteen_rgb565(const uint8_t *s, uint8_t *pixel)
{
    const __m256i a = _mm256_shuffle_epi8(load_halves(s, s + 24), rgb_first());
    const __m256i b = _mm256_shuffle_epi8(load_halves(s + 8, s + 32), rgb_second());
    store(pixel, rgb565(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)));
}

// Sixteen RGBA pixels: their values stored, cleared where not opaque; their
// alpha values returned in 16-bit lanes in the order 0-3, 8-11, 4-7, 12-15.
// Whole-register loads put pixels 0-7 in one register and 8-15 in the
// other, so the values are put back in order once, after the arithmetic.
__m256i sixteen_rgba565(const uint8_t *s, uint8_t *pixel)
{
    const __m256i a = _mm256_shuffle_epi8(load256(s), rgba_lanes());
    const __m256i b = _mm256_shuffle_epi8(load256(s + 32), rgba_lanes());
    const __m256i blue_alpha = _mm256_unpackhi_epi64(a, b);
    const __m256i alpha16 = _mm256_and_si256(blue_alpha, _mm256_set1_epi16(0x00FF));
    const __m256i opaque = _mm256_cmpeq_epi16(alpha16, _mm256_set1_epi16(255));
    const __m256i value = _mm256_and_si256(rgb565(_mm256_unpacklo_epi64(a, b), blue_alpha), opaque);
    store(pixel, _mm256_permute4x64_epi64(value, _MM_SHUFFLE(3, 1, 2, 0)));
    return alpha16;
}

// Alpha lanes of two calls of sixteen_rgba565 into 32 bytes of 255 minus
// alpha, in pixel order: the pack works within halves, the permutation
// brings the groups of four together.
__m256i transparency(__m256i first, __m256i second)
{
    const __m256i bytes = _mm256_packus_epi16(first, second);
    const __m256i order =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return _mm256_xor_si256(order, _mm256_set1_epi8(-1));
}

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    if constexpr (alpha_plane) {
        // Four steps a turn, for the reason given at avx2_rgb.
        for (; i + 64 <= count; i += 64) {
            const uint8_t *s = source + 4 * i;
            uint8_t *p = pixel + 2 * i;
            const __m256i first = sixteen_rgba565(s, p);
            const __m256i second = sixteen_rgba565(s + 64, p + 32);
            const __m256i third = sixteen_rgba565(s + 128, p + 64);
            const __m256i fourth = sixteen_rgba565(s + 192, p + 96);
            store(alpha + i, transparency(first, second));
            store(alpha + i + 32, transparency(third, fourth));
        }
        if (i + 32 <= count) {
            const __m256i first = sixteen_rgba565(source + 4 * i, pixel + 2 * i);
            const __m256i second = sixteen_rgba565(source + 4 * i + 64, pixel + 2 * i + 32);
            store(alpha + i, transparency(first, second));
            i += 32;
        }
        if (i + 16 <= count) {
            const __m256i first = sixteen_rgba565(source + 4 * i, pixel + 2 * i);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(alpha + i),
                             _mm256_castsi256_si128(transparency(first, first)));
            i += 16;
        }
    } else {
        for (; i + 64 <= count; i += 64) {
            const uint8_t *s = source + 4 * i;
            uint8_t *p = pixel + 2 * i;
            sixteen_rgba565(s, p);
            sixteen_rgba565(s + 64, p + 32);
            sixteen_rgba565(s + 128, p + 64);
            sixteen_rgba565(s + 192, p + 96);
        }
        for (; i + 16 <= count; i += 16)
            sixteen_rgba565(source + 4 * i, pixel + 2 * i);
    }
    reference_rgba(source + 4 * i, pixel + 2 * i, alpha_plane ? alpha + i : nullptr, count - i);
}

} // namespace

void avx2_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    // Four steps a turn. A frame that stays in the cache is bound by how
    // many loads and stores the core keeps in flight, not by the shuffles:
    // a longer turn gives the core more independent work to overlap (about
    // an eighth faster at 320 x 240 than two steps a turn).
    for (; i + 64 <= count; i += 64) {
        const uint8_t *s = source + 3 * i;
        uint8_t *p = pixel + 2 * i;
        sixteen_rgb565(s, p);
        sixteen_rgb565(s + 48, p + 32);
        sixteen_rgb565(s + 96, p + 64);
        sixteen_rgb565(s + 144, p + 96);
    }
    for (; i + 16 <= count; i += 16)
        sixteen_rgb565(source + 3 * i, pixel + 2 * i);
    reference_rgb(source + 3 * i, pixel + 2 * i, count - i);
}

void avx2_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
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

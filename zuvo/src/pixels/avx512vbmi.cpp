// AVX-512 with VBMI: one two-register byte permutation (vpermt2b) gathers
// the bytes of 32 pixels into 16-bit lanes from anywhere in 128 source
// bytes, so a step needs no half-loads, no in-lane shuffles and no
// reordering afterwards; the 5-6-5 value is two bit-selects (vpternlog).
// Where AVX2 is bound by its shuffles and blends, this is bound by the
// loads and stores. The tails are masked loads and stores of the same
// step: the bytes outside the mask are neither read nor written, so a
// range may end right before a page the process cannot touch.
// Compiled for AVX-512 here only, and called only when the CPU and the
// system report VBMI and the wide registers' state.
#include "pixels.hpp"

#if defined(ZUVO_PIXELS_X86)

#include <immintrin.h>

#include <array>

// Everything below is built for AVX-512 BW, VL and VBMI; clang takes it as
// an attribute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))),      \
                             apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi")
#endif

namespace zuvo::pixels {

namespace {

// Index vectors of vpermt2b: byte n of the result is byte index[n] of the
// 128 bytes of its two sources.
struct alignas(64) index_table {
    std::array<uint8_t, 64> bytes;
};

// For 32 pixels of 'size' bytes starting at byte 'first' of the two
// sources: 16-bit lanes red << 8 | green.
constexpr index_table red_green(unsigned size, unsigned first)
{
    index_table t{};
    for (unsigned i = 0; i < 32; ++i) {
        t.bytes[2 * i] = static_cast<uint8_t>(first + size * i + 1);
        t.bytes[2 * i + 1] = static_cast<uint8_t>(first + size * i);
    }
    return t;
}

// The same pixels' blue in the high byte of each lane (and in the low one,
// where the shift that follows drops it).
constexpr index_table blue(unsigned size, unsigned first)
{
    index_table t{};
    for (unsigned i = 0; i < 32; ++i)
        t.bytes[2 * i] = t.bytes[2 * i + 1] = static_cast<uint8_t>(first + size * i + 2);
    return t;
}

// Alpha of 32 RGBA pixels in the low 32 bytes.
constexpr index_table alpha_bytes()
{
    index_table t{};
    for (unsigned i = 0; i < 64; ++i)
        t.bytes[i] = static_cast<uint8_t>(4 * (i % 32) + 3);
    return t;
}

// A 64-pixel RGB step is three registers: pixels 0-31 in the first two,
// pixels 32-63 from 32 bytes into the second.
constexpr index_table k_rgb_red_green = red_green(3, 0);
constexpr index_table k_rgb_blue = blue(3, 0);
constexpr index_table k_rgb_red_green_second = red_green(3, 32);
constexpr index_table k_rgb_blue_second = blue(3, 32);
constexpr index_table k_rgba_red_green = red_green(4, 0);
constexpr index_table k_rgba_blue = blue(4, 0);
constexpr index_table k_rgba_alpha = alpha_bytes();

__m512i table(const index_table &t) { return _mm512_load_si512(t.bytes.data()); }

// red << 8 | green lanes and lanes with blue in the high byte into 5-6-5
// values: the top five bits from the first, green's six below them from
// the first shifted left by 3, blue's five from the second shifted right.
__m512i rgb565(__m512i red_green, __m512i blue)
{
    // 0xCA: the first operand's bits choose the second's, its zeros the third's.
    const __m512i red_bits = _mm512_set1_epi16(static_cast<short>(0xF800));
    const __m512i not_blue_bits = _mm512_set1_epi16(static_cast<short>(0xFFE0));
    const __m512i red_and_green =
        _mm512_ternarylogic_epi32(red_bits, red_green, _mm512_slli_epi16(red_green, 3), 0xCA);
    return _mm512_ternarylogic_epi32(not_blue_bits, red_and_green, _mm512_srli_epi16(blue, 11),
                                     0xCA);
}

__m512i permute(__m512i low, const index_table &t, __m512i high)
{
    return _mm512_permutex2var_epi8(low, table(t), high);
}

// A mask of the first n of 64 bytes.
__mmask64 first_bytes(size_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

// A mask of the first n (at most 32) 16-bit lanes or bytes of a step.
__mmask32 first_lanes(size_t n) { return n >= 32 ? ~__mmask32{0} : (__mmask32{1} << n) - 1; }

void rgb_tail(const uint8_t *source, uint8_t *pixel, size_t count)
{
    // At most 63 pixels, 32 at a time, as the first half of a step.
    for (size_t i = 0; i < count; i += 32) {
        const size_t left = count - i < 32 ? count - i : 32;
        const size_t bytes = 3 * left;
        const uint8_t *s = source + 3 * i;
        const __m512i low = _mm512_maskz_loadu_epi8(first_bytes(bytes), s);
        const __m512i high =
            _mm512_maskz_loadu_epi8(bytes > 64 ? first_bytes(bytes - 64) : 0, s + 64);
        _mm512_mask_storeu_epi16(
            pixel + 2 * i, first_lanes(left),
            rgb565(permute(low, k_rgb_red_green, high), permute(low, k_rgb_blue, high)));
    }
}

// The low half of a register, without the cast intrinsic, on which GCC 12
// warns falsely of an uninitialised value.
__m256i low_half(__m512i v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }

// 32 RGBA pixels in two registers: their values, cleared where not opaque,
// and with an alpha plane their transparency. A whole step stores plainly;
// the tail stores its first lanes under a mask. Masked stores are kept out
// of the loop: some CPUs (AMD's first with AVX-512) take several times as
// long for them, which made the step a third slower there.
template <bool alpha_plane, bool whole>
void thirty_two_rgba(__m512i low, __m512i high, uint8_t *pixel, uint8_t *alpha, __mmask32 lanes)
{
    // Without this GCC folds the loads into each permutation, which
    // overwrites its table operand, and loads every source three times.
    __asm__("" : "+v"(low), "+v"(high));
    // The alpha bytes fill the low half; compare and complement take only
    // that half, which costs half as much where wide registers are done in
    // two halves.
    const __m256i alphas = low_half(permute(low, k_rgba_alpha, high));
    const __mmask32 opaque = _mm256_cmpeq_epi8_mask(alphas, _mm256_set1_epi8(-1));
    const __m512i value = _mm512_maskz_mov_epi16(
        opaque, rgb565(permute(low, k_rgba_red_green, high), permute(low, k_rgba_blue, high)));
    // 255 minus alpha is the complement of the byte.
    const __m256i transparency = _mm256_xor_si256(alphas, _mm256_set1_epi8(-1));
    if constexpr (whole) {
        _mm512_storeu_si512(pixel, value);
        if constexpr (alpha_plane)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(alpha), transparency);
    } else {
        _mm512_mask_storeu_epi16(pixel, lanes, value);
        if constexpr (alpha_plane)
            _mm256_mask_storeu_epi8(alpha, lanes, transparency);
    }
}

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const uint8_t *s = source + 4 * i;
        thirty_two_rgba<alpha_plane, true>(_mm512_loadu_si512(s), _mm512_loadu_si512(s + 64),
                                           pixel + 2 * i, alpha_plane ? alpha + i : nullptr,
                                           ~__mmask32{0});
    }
    if (i < count) {
        const size_t left = count - i, bytes = 4 * left;
        const uint8_t *s = source + 4 * i;
        thirty_two_rgba<alpha_plane, false>(
            _mm512_maskz_loadu_epi8(first_bytes(bytes), s),
            _mm512_maskz_loadu_epi8(bytes > 64 ? first_bytes(bytes - 64) : 0, s + 64),
            pixel + 2 * i, alpha_plane ? alpha + i : nullptr, first_lanes(left));
    }
}

} // namespace

void avx512vbmi_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const uint8_t *s = source + 3 * i;
        __m512i first = _mm512_loadu_si512(s);
        __m512i second = _mm512_loadu_si512(s + 64);
        __m512i third = _mm512_loadu_si512(s + 128);
        // Keeps the loads in registers, as in thirty_two_rgba.
        __asm__("" : "+v"(first), "+v"(second), "+v"(third));
        _mm512_storeu_si512(pixel + 2 * i, rgb565(permute(first, k_rgb_red_green, second),
                                                  permute(first, k_rgb_blue, second)));
        _mm512_storeu_si512(pixel + 2 * i + 64,
                            rgb565(permute(second, k_rgb_red_green_second, third),
                                   permute(second, k_rgb_blue_second, third)));
    }
    rgb_tail(source + 3 * i, pixel + 2 * i, count - i);
}

void avx512vbmi_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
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

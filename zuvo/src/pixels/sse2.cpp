// SSE2, the x86-64 baseline. It has no byte shuffle, so the 3-byte layout
// is split with shifts in 32-bit lanes, four pixels a register, and the
// values are narrowed with the signed pack.
#include "pixels.hpp"

#if defined(ZUVO_PIXELS_X86)

#include <emmintrin.h>

namespace zuvo::pixels {

namespace {

__m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The 5-6-5 values of four lanes red | green << 8 | blue << 16 (the top
// byte ignored), sign-extended so that the signed pack keeps them whole.
__m128i lanes_rgb565(__m128i w)
{
    const __m128i red = _mm_and_si128(_mm_slli_epi32(w, 8), _mm_set1_epi32(0xF800));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(w, 5), _mm_set1_epi32(0x07E0));
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(w, 19), _mm_set1_epi32(0x001F));
    const __m128i value = _mm_or_si128(_mm_or_si128(red, green), blue);
    return _mm_srai_epi32(_mm_slli_epi32(value, 16), 16);
}

// Four pixels from the 12 bytes at p, one per 32-bit lane. Reads 16 bytes:
// the caller keeps 4 bytes of source after the group.
__m128i four_rgb565(const uint8_t *p)
{
    const __m128i v = load(p);
    const __m128i first = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    return lanes_rgb565(_mm_unpacklo_epi64(first, second));
}

// Four RGBA pixels, one per lane, with the values of those not fully
// opaque cleared.
__m128i four_rgba565(__m128i w)
{
    const __m128i opaque = _mm_cmpeq_epi32(_mm_srli_epi32(w, 24), _mm_set1_epi32(255));
    return _mm_and_si128(lanes_rgb565(w), opaque);
}

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = load(source + 4 * i + 16 * k);
        store(pixel + 2 * i, _mm_packs_epi32(four_rgba565(w[0]), four_rgba565(w[1])));
        store(pixel + 2 * i + 16, _mm_packs_epi32(four_rgba565(w[2]), four_rgba565(w[3])));
        if constexpr (alpha_plane) {
            // 255 minus alpha, from the top byte of each lane, packed to bytes.
            __m128i t[4];
            for (int k = 0; k < 4; ++k)
                t[k] = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(w[k], 24));
            const __m128i low = _mm_packs_epi32(t[0], t[1]);
            const __m128i high = _mm_packs_epi32(t[2], t[3]);
            store(alpha + i, _mm_packus_epi16(low, high));
        }
    }
    reference_rgba(source + 4 * i, pixel + 2 * i, alpha_plane ? alpha + i : nullptr, count - i);
}

} // namespace

void sse2_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    size_t i = 0;
    // Eight pixels read 28 bytes of source: stay 10 pixels from the end.
    for (; i + 10 <= count; i += 8) {
        const __m128i low = four_rgb565(source + 3 * i);
        const __m128i high = four_rgb565(source + 3 * i + 12);
        store(pixel + 2 * i, _mm_packs_epi32(low, high));
    }
    reference_rgb(source + 3 * i, pixel + 2 * i, count - i);
}

void sse2_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    if (alpha != nullptr)
        rgba_groups<true>(source, pixel, alpha, count);
    else
        rgba_groups<false>(source, pixel, nullptr, count);
}

} // namespace zuvo::pixels

#endif

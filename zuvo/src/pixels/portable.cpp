// Groups of pixels in 32-bit words: no branch per pixel, so the vectoriser
// takes them where the baseline has vectors, and plain shifts and masks on
// a device without them.
#include "pixels.hpp"

#include <cstring>

namespace zuvo::pixels {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

namespace {

uint32_t load_word(const uint8_t *p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void store_word(uint8_t *p, uint32_t word) { std::memcpy(p, &word, sizeof word); }

// The 5-6-5 value of the pixel whose red is the low byte of w, cleared
// unless the top byte (alpha) is 255.
uint32_t opaque_rgb565(uint32_t w)
{
    const uint32_t value = ((w << 8) & 0xF800) | ((w >> 5) & 0x07E0) | ((w >> 19) & 0x1F);
    const uint32_t opaque = 0u - static_cast<uint32_t>(w >= 0xFF000000u);
    return value & opaque;
}

template <bool alpha_plane>
void rgba_groups(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    const size_t groups = count / 4;
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t *s = source + 16 * g;
        const uint32_t w0 = load_word(s), w1 = load_word(s + 4);
        const uint32_t w2 = load_word(s + 8), w3 = load_word(s + 12);
        store_word(pixel + 8 * g, opaque_rgb565(w0) | opaque_rgb565(w1) << 16);
        store_word(pixel + 8 * g + 4, opaque_rgb565(w2) | opaque_rgb565(w3) << 16);
        if constexpr (alpha_plane) {
            // 255 minus alpha is the complement of the top byte.
            const uint32_t t = (w0 >> 24) | (w1 >> 24) << 8 | (w2 >> 24) << 16 | (w3 & 0xFF000000u);
            store_word(alpha + 4 * g, ~t);
        }
    }
    reference_rgba(source + 16 * groups, pixel + 8 * groups,
                   alpha_plane ? alpha + 4 * groups : nullptr, count - 4 * groups);
}

} // namespace

// Four pixels from three words, each value from the bits of the words it
// straddles.
void portable_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    const size_t groups = count / 4;
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t *s = source + 12 * g;
        const uint32_t w0 = load_word(s), w1 = load_word(s + 4), w2 = load_word(s + 8);
        const uint32_t p0 = ((w0 << 8) & 0xF800) | ((w0 >> 5) & 0x07E0) | ((w0 >> 19) & 0x1F);
        const uint32_t p1 = ((w0 >> 16) & 0xF800) | ((w1 << 3) & 0x07E0) | ((w1 >> 11) & 0x1F);
        const uint32_t p2 = ((w1 >> 8) & 0xF800) | ((w1 >> 21) & 0x07E0) | ((w2 >> 3) & 0x1F);
        const uint32_t p3 = (w2 & 0xF800) | ((w2 >> 13) & 0x07E0) | (w2 >> 27);
        store_word(pixel + 8 * g, p0 | p1 << 16);
        store_word(pixel + 8 * g + 4, p2 | p3 << 16);
    }
    reference_rgb(source + 12 * groups, pixel + 8 * groups, count - 4 * groups);
}

void portable_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    if (alpha != nullptr)
        rgba_groups<true>(source, pixel, alpha, count);
    else
        rgba_groups<false>(source, pixel, nullptr, count);
}

#else

// The word groups read bytes in little-endian order; elsewhere the
// per-pixel rule is the portable kernel.
void portable_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    reference_rgb(source, pixel, count);
}

void portable_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    reference_rgba(source, pixel, alpha, count);
}

#endif

} // namespace zuvo::pixels

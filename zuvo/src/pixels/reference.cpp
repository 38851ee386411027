// The per-pixel rule, written as plainly as it reads: the kernel every
// other one must agree with, the one to force when a picture looks wrong,
// and the tail of the group kernels.
#include "pixels.hpp"

namespace zuvo::pixels {

namespace {

uint16_t rgb565(const uint8_t *s)
{
    return static_cast<uint16_t>(((s[0] << 8) & 0xF800) | ((s[1] << 3) & 0x07E0) | (s[2] >> 3));
}

// The pixel plane holds its 16-bit values low byte first, on any CPU.
void store_pixel(uint8_t *pixel, uint16_t value)
{
    pixel[0] = static_cast<uint8_t>(value & 0xFF);
    pixel[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

void reference_rgb(const uint8_t *source, uint8_t *pixel, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        store_pixel(pixel + 2 * i, rgb565(source + 3 * i));
}

void reference_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *s = source + 4 * i;
        if (s[3] == 255) {
            store_pixel(pixel + 2 * i, rgb565(s));
        } else {
            store_pixel(pixel + 2 * i, 0);
        }
        if (alpha != nullptr)
            alpha[i] = static_cast<uint8_t>(255 - s[3]);
    }
}

} // namespace zuvo::pixels

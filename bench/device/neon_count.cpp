// Runs the NEON conversion kernel on one frame a given number of times and
// exits: built for 32-bit ARM, run under qemu-arm with every instruction
// logged. Two runs that differ only in the number of conversions differ by
// the instructions of exactly that many conversions, whatever the start-up
// and the filling of the source cost.
//
//   neon_count rgb|rgba pixels conversions
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pixels/pixels.hpp"

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "rgb") != 0 && strcmp(argv[1], "rgba") != 0)) {
        fprintf(stderr, "usage: neon_count rgb|rgba pixels conversions\n");
        return 2;
    }
    const bool rgba = strcmp(argv[1], "rgba") == 0;
    const size_t pixels = strtoul(argv[2], nullptr, 10);
    const long conversions = strtol(argv[3], nullptr, 10);
    const size_t source_bytes = pixels * (rgba ? 4 : 3);
    auto *source = static_cast<uint8_t *>(malloc(source_bytes + 1));
    auto *pixel = static_cast<uint8_t *>(malloc(pixels * 2 + 1));
    auto *alpha = static_cast<uint8_t *>(malloc(pixels + 1));
    if (source == nullptr || pixel == nullptr || alpha == nullptr)
        return 1;
    // Opaque and other pixels mixed: the kernel has no branch on them, but
    // its result must not be a constant the compiler could see.
    for (size_t i = 0; i < source_bytes; ++i)
        source[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
    for (long n = 0; n < conversions; ++n) {
        if (rgba)
            zuvo::pixels::neon_rgba(source, pixel, alpha, pixels);
        else
            zuvo::pixels::neon_rgb(source, pixel, pixels);
    }
    // The output is used, so that no conversion can be left out.
    unsigned sum = 0;
    for (size_t i = 0; i < pixels * 2; i += 61)
        sum += pixel[i];
    return sum == 0xFFFFFFFF ? 1 : 0;
}

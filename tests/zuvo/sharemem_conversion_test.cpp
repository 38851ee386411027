// The conversion into a shared-memory block works on groups of pixels with
// a per-pixel tail; every length, start and layout must give what the
// per-pixel rule gives, and touch nothing outside the converted range.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixel_rule.hpp"
#include "zuvo.h"

namespace {

std::vector<uint8_t> source_bytes(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
        // Every fourth RGBA byte is alpha: make opaque and clear pixels
        // common, as in real pictures, besides every value in between.
        if (i % 4 == 3 && (x >> 8) % 3 != 0)
            out[i] = (x >> 9) % 2 ? 255 : 0;
    }
    return out;
}

TEST(SharememConversion, GroupsAndTailsMatchThePerPixelRule)
{
    constexpr uint32_t width = 67, height = 3; // 201 pixels
    const size_t lengths[] = {0, 1, 3, 7, 8, 9, 10, 11, 15, 16, 17, 31, 33, 64, 100, 201};
    const uint32_t starts[] = {0, 1, 5, 17};
    for (bool rgba : {false, true}) {
        for (bool has_alpha : {false, true}) {
            for (uint32_t first : starts) {
                for (size_t length : lengths) {
                    if (first + length > width * height)
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << "rgba " << rgba << " alpha plane " << has_alpha << " first "
                                 << first << " count " << length);
                    const size_t total = size_t(width) * height;
                    std::vector<uint8_t> got(total * (has_alpha ? 3 : 2), 0xA5);
                    std::vector<uint8_t> want = got;
                    // Exactly as many source bytes as the pixels need, so
                    // that the sanitizer sees any read beyond them.
                    const std::vector<uint8_t> source =
                        source_bytes(length * (rgba ? 4 : 3), uint32_t(length + first));
                    zuvo_sharemem block{};
                    block.width = width;
                    block.height = height;
                    block.has_alpha = has_alpha;
                    block.pixels = got.data();
                    block.alpha = has_alpha ? got.data() + total * 2 : nullptr;
                    block.size = uint32_t(got.size());
                    zuvo_system system{};
                    EXPECT_EQ(zuvo_update_sharemem(&system, &block, first, uint32_t(length),
                                                   source.data(), rgba ? ZUVO_PIXELS_RGBA : 0),
                              ZUVO_NO_ERROR);
                    zuvo_test::pixel_rule(source.data(), rgba, want.data() + 2 * first,
                                          has_alpha ? want.data() + total * 2 + first : nullptr,
                                          length);
                    EXPECT_EQ(got, want);
                }
            }
        }
    }
}

} // namespace

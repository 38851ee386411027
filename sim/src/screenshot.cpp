/*
 * Writes a framebuffer out as a PNG, reads one back, and compares two framebuffers pixel by pixel,
 * all in 8-bit RGB. write_png drives libpng's row writer, whose errors arrive by a jump, while
 * read_png uses the simplified png_image calls, which return zero on failure. A picture that was
 * read can serve compare as the expected side. No state is kept between calls.
 */
#include "screenshot.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/resource.hpp"

namespace sim {

bool write_png(const std::string &path, const framebuffer &fb)
{
    common::unique_file file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports failures by jumping back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(fb.width), png_uint_32(fb.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < fb.height; ++y)
        png_write_row(png, const_cast<png_bytep>(fb.at(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // stdio may still hold the last bytes in its buffer, so a full disk can first show here;
    // without the flush it would pass for success.
    return std::fflush(file.get()) == 0;
}

std::optional<framebuffer> read_png(const std::string &path, std::string &problem)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        problem = "cannot read " + path + ": " + image.message;
        return std::nullopt;
    }
    // A picture far beyond any screen is no expected screen.
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        problem = path + " is no picture of a screen";
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    framebuffer fb(int(image.width), int(image.height));
    // A row stride of 0 tells libpng that rows are packed without padding, 3 * width bytes each.
    if (!png_image_finish_read(&image, nullptr, fb.rgb.data(), 0, nullptr)) {
        problem = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    return fb;
}

comparison compare(const framebuffer &actual, const framebuffer &expected, int tolerance)
{
    comparison result;
    // With unequal sizes differing stays 0 and diff empty, so a caller has to look at same_size
    // before taking 0 for a match.
    result.same_size = actual.width == expected.width && actual.height == expected.height;
    if (!result.same_size)
        return result;
    framebuffer diff(expected.width, expected.height);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const uint8_t *a = actual.at(x, y), *e = expected.at(x, y);
            uint8_t *d = diff.at(x, y);
            bool differs = false;
            // With a tolerance of 2, 100 against 102 counts as equal and 100 against 103 does not;
            // one such channel marks the whole pixel.
            for (int c = 0; c < 3; ++c)
                differs |= std::abs(int(a[c]) - int(e[c])) > tolerance;
            if (differs) {
                // The scan goes row by row, so this is the leftmost differing pixel of the topmost
                // row that has one.
                if (result.differing++ == 0) {
                    result.first_x = x;
                    result.first_y = y;
                }
                d[0] = 255, d[1] = 0, d[2] = 0;
            } else {
                // A quarter of the expected brightness keeps the layout
                // recognisable without hiding the red.
                for (int c = 0; c < 3; ++c)
                    d[c] = uint8_t(e[c] / 4);
            }
        }
    if (result.differing)
        result.diff = std::move(diff);
    return result;
}

} // namespace sim

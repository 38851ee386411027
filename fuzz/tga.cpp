// The stand-in server's TGA decoder on arbitrary files: it either refuses
// the file or gives a picture of the size the header names, with four bytes
// for each of its pixels, never more than the largest picture.
#include <cstdint>
#include <cstdlib>

#include "pictures.hpp"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::image_ptr image = sim::decode_tga({data, size});
    if (!image)
        return 0;
    check(size >= 18);
    const int width = data[12] | data[13] << 8, height = data[14] | data[15] << 8;
    check(image->width == width && image->height == height);
    check(size_t(width) * height <= sim::k_max_picture_pixels);
    check(image->rgba.size() == size_t(width) * height * 4);
    return 0;
}

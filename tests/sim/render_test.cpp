// Pictures, composition and screenshots.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "compositor.hpp"
#include "display.hpp"
#include "kit.hpp"
#include "pictures.hpp"
#include "scene.hpp"
#include "screen.hpp"
#include "screenshot.hpp"
#include "server.hpp"
#include "text.hpp"
#include "zuvo.h"

namespace sim {
namespace {

// Builds only the 18 header bytes; each test appends its own pixel data. The type sits at index 2,
// which one case below overwrites by index. Width and height are 16-bit values with the low byte
// first, so a width of 4097 (0x1001) becomes the bytes 1 and 16.
std::vector<uint8_t> tga_header(uint8_t type, int w, int h, int depth, uint8_t descriptor)
{
    return {0,
            0,
            type,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            uint8_t(w),
            uint8_t(w >> 8),
            uint8_t(h),
            uint8_t(h >> 8),
            uint8_t(depth),
            descriptor};
}

TEST(Tga, StoredBottomUpIsTurnedTopFirst)
{
    // 2 x 2, 24 bits, bottom row first: blue, green / red, white.
    auto bytes = tga_header(2, 2, 2, 24, 0);
    // Pixels are stored as blue, green, red, and rows follow each other without padding, so the
    // first six bytes are the bottom row.
    bytes.insert(bytes.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    image_ptr image = decode_tga(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2);
    const uint8_t top_left[] = {255, 0, 0, 255};    // red
    const uint8_t bottom_left[] = {0, 0, 255, 255}; // blue
    EXPECT_EQ(0, std::memcmp(&image->rgba[0], top_left, 4));
    // Offset 8 is the start of the second row: two pixels of four bytes come before it.
    EXPECT_EQ(0, std::memcmp(&image->rgba[8], bottom_left, 4));
}

TEST(Tga, RunLengthWithAlpha)
{
    // 3 x 1, 32 bits, top row first: a run of two, then one literal.
    auto bytes = tga_header(10, 3, 1, 32, 0x28);
    // The packet byte 0x81 has its high bit set, so the next pixel is repeated (0x81 & 0x7F) + 1 =
    // 2 times. 0x00 announces a single literal pixel.
    bytes.insert(bytes.end(), {0x81, 1, 2, 3, 128, 0x00, 9, 8, 7, 0});
    image_ptr image = decode_tga(bytes);
    ASSERT_TRUE(image);
    // The last pixel has alpha 0 and must still keep its colour: the decoder reorders the channels
    // but does not clear or premultiply them.
    EXPECT_EQ(image->rgba, (std::vector<uint8_t>{3, 2, 1, 128, 3, 2, 1, 128, 7, 8, 9, 0}));
}

// A file as the tools write them: its header, a colour map (map_depth 0:
// none), then its pixels.
std::vector<uint8_t> tga_file(uint8_t type, int w, int h, int depth, uint8_t descriptor,
                              int map_depth, std::vector<uint8_t> map, std::vector<uint8_t> pixels)
{
    std::vector<uint8_t> bytes = tga_header(type, w, h, depth, descriptor);
    if (map_depth != 0) {
        size_t entries = map.size() / size_t((map_depth + 7) / 8);
        bytes[1] = 1;
        bytes[5] = uint8_t(entries);
        bytes[6] = uint8_t(entries >> 8);
        bytes[7] = uint8_t(map_depth);
    }
    bytes.insert(bytes.end(), map.begin(), map.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

TEST(Tga, PicturesAsTheToolsWriteThem)
{
    // Pixels of 16 bits in the file's byte order: 1 bit, 5 red, 5 green, 5 blue.
    const std::vector<uint8_t> red_bit_clear = {0x00, 0x7C}, red_bit_set = {0x00, 0xFC};
    auto two = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> rgba; // the pixels, top row first
    } cases[] = {
        {"16 bits with the one alpha bit the header counts: clear is transparent",
         tga_file(2, 2, 1, 16, 0x21, 0, {}, two(red_bit_set, red_bit_clear)),
         {255, 0, 0, 255, 255, 0, 0, 0}},
        {"16 bits whose header counts no alpha bit: every pixel opaque",
         tga_file(2, 2, 1, 16, 0x20, 0, {}, two(red_bit_set, red_bit_clear)),
         {255, 0, 0, 255, 255, 0, 0, 255}},
        {"15 bits: the top bit means nothing",
         tga_file(2, 2, 1, 15, 0x21, 0, {}, two(red_bit_set, red_bit_clear)),
         {255, 0, 0, 255, 255, 0, 0, 255}},
        {"a map of 8-bit grey entries, as netpbm writes grey images",
         tga_file(1, 3, 1, 8, 0x20, 8, {0, 200, 255}, {1, 0, 2}),
         {200, 200, 200, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"a map of 16-bit entries with their alpha bit",
         tga_file(1, 2, 1, 8, 0x21, 16, two(red_bit_clear, {0xE0, 0x83}), {0, 1}),
         {255, 0, 0, 0, 0, 255, 0, 255}},
        {"a map on a true-colour image is passed over by its size",
         tga_file(2, 1, 1, 24, 0x20, 24, {9, 9, 9, 8, 8, 8}, {30, 20, 10}),
         {10, 20, 30, 255}},
        {"even a map of entries no picture could use",
         tga_file(2, 1, 1, 24, 0x20, 12, {1, 2, 3, 4}, {30, 20, 10}),
         {10, 20, 30, 255}},
        {"32 bits with 8 alpha bits, bottom row first",
         tga_file(2, 1, 2, 32, 0x08, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8}),
         {7, 6, 5, 8, 3, 2, 1, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        image_ptr image = decode_tga(c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->rgba, c.rgba);
    }
    // Rows interleaved two or four ways: refused rather than drawn scrambled.
    for (uint8_t interleave : {0x40, 0x80}) {
        auto file = tga_file(2, 1, 2, 24, uint8_t(0x20 | interleave), 0, {}, {1, 2, 3, 4, 5, 6});
        EXPECT_FALSE(decode_tga(file)) << int(interleave);
    }
}

TEST(Tga, MalformedFilesAreRefused)
{
    auto good = tga_header(2, 2, 1, 24, 0);
    good.insert(good.end(), {1, 2, 3, 4, 5, 6});
    // The undamaged file has to decode first, otherwise the refusal of its truncated copy would
    // prove nothing.
    ASSERT_TRUE(decode_tga(good));
    struct header_case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    auto truncated = good;
    truncated.pop_back();
    auto run_too_long = tga_header(10, 2, 1, 24, 0);
    // 0x85 asks for six pixels, but the image has only two.
    run_too_long.insert(run_too_long.end(), {0x85, 1, 2, 3});
    auto bad_depth = tga_header(2, 2, 1, 12, 0);
    auto zero_size = tga_header(2, 0, 1, 24, 0);
    // Sizes that the data cannot hold are refused before anything is
    // allocated for them (4 x 65535 x 65535 bytes would end the server).
    auto huge = tga_header(2, 65535, 65535, 24, 0);
    auto huge_runs = tga_header(10, 65535, 65535, 24, 0);
    // One packet yields at most 128 pixels, so these four bytes are far too few for the size in
    // the header.
    huge_runs.insert(huge_runs.end(), {0xFF, 1, 2, 3});
    auto beyond_limit = tga_header(10, 4097, 4096, 8, 0);
    beyond_limit[2] = 11; // grey, run-length
    // 4097 * 4096 / 128 is exactly 131,104 packets of 128 pixels. The data is therefore complete,
    // and only the limit on the picture's size is left as a reason to refuse it.
    for (int packet = 0; packet < 4097 * 4096 / 128; ++packet)
        beyond_limit.insert(beyond_limit.end(), {0xFF, 7});
    const header_case cases[] = {{"short header", {0, 0, 2}},
                                 {"truncated pixels", truncated},
                                 {"run beyond the image", run_too_long},
                                 {"unknown depth", bad_depth},
                                 {"empty image", zero_size},
                                 {"65535 x 65535 in 18 bytes", huge},
                                 {"65535 x 65535 in one run", huge_runs},
                                 {"more pixels than the largest screen", beyond_limit}};
    for (const auto &c : cases) {
        // All cases share one expectation, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_tga(c.bytes));
    }
}

TEST(Pictures, NamesStayInsideTheFolder)
{
    for (const char *bad : {"/etc/passwd", "../x.tga", "a/../../x.tga", ""})
        EXPECT_FALSE(safe_relative_name(bad)) << bad;
    // The name "a..b.tga" has to pass: two dots matter only when they form a whole path component.
    for (const char *good : {"ok.tga", "icons/app.tga", "a..b.tga"})
        EXPECT_TRUE(safe_relative_name(good)) << good;
}

// One picture file, however it is named, is decoded and kept once; the
// cache stays within its count; a FIFO or a folder in the picture folder is
// refused at once instead of blocking the server.
TEST(Pictures, CacheKeepsOneEntryPerFileAndStaysBounded)
{
    zuvo::testing::temp_folder temp("zuvo-pictures");
    ASSERT_TRUE(temp.ok());
    const std::string &folder = temp.path();
    auto picture = tga_header(2, 1, 1, 24, 0);
    picture.insert(picture.end(), {1, 2, 3});
    // An ASSERT inside this lambda returns from the lambda alone, not from the test. A failed
    // write shows up again when the picture is loaded.
    auto write = [&](const std::string &name) {
        FILE *file = std::fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(picture.data(), 1, picture.size(), file);
        std::fclose(file);
    };
    write("0.tga");
    // The link's target is relative, so it resolves within the folder that holds the link.
    ASSERT_EQ(symlink("0.tga", (folder + "/link.tga").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and no writer ever does
    // here. A loader that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((folder + "/fifo.tga").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder + "/dir.tga").c_str(), 0700), 0);

    picture_folder pictures(folder);
    image_ptr first = pictures.load("0.tga");
    ASSERT_TRUE(first);
    std::string alias = "0.tga";
    // Each pass puts another "./" in front, giving 200 different spellings of one file. Comparing
    // the pointers shows that the same decoded picture comes back, not an equal copy.
    for (int i = 0; i < 200; ++i) {
        alias = "./" + alias;
        EXPECT_EQ(pictures.load(alias), first);
    }
    EXPECT_EQ(pictures.load("link.tga"), first);
    EXPECT_EQ(pictures.cached_pictures(), 1u);
    EXPECT_FALSE(pictures.load("fifo.tga"));
    EXPECT_FALSE(pictures.load("dir.tga"));

    // Together with 0.tga this makes 21 files more than the cache may hold, so the entry loaded
    // first has to go.
    const size_t files = picture_folder::k_max_cache_entries + 20;
    for (size_t i = 1; i <= files; ++i) {
        write(std::to_string(i) + ".tga");
        ASSERT_TRUE(pictures.load(std::to_string(i) + ".tga"));
    }
    EXPECT_EQ(pictures.cached_pictures(), picture_folder::k_max_cache_entries);
    // The oldest went; the picture shown still lives through its holders.
    EXPECT_EQ(first->width, 1);
    // As "first" still holds the old picture, a new decode cannot land at the same address.
    // Different pointers therefore prove that the file was decoded again.
    EXPECT_NE(pictures.load("0.tga"), first);
}

// A width and height of 0 mean that reading failed. Pixels are stored row by row, three bytes
// each, and at() does not check its arguments.
struct decoded_png {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads through libpng directly, so a written file is judged independently of the project's own
// reader, which the comparison test calls as sim::read_png.
decoded_png read_png(const std::string &path)
{
    decoded_png out;
    // libpng wants the structure zeroed and its version set before reading begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    // The format must be chosen before PNG_IMAGE_SIZE, which derives the buffer size from it:
    // three bytes a pixel here.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        return {};
    // The sizes are filled in last, so an early return leaves them at 0 and the caller's size
    // check fails.
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

// Returns the same small picture for every name: 2 x 2 in opaque blue, except for the bottom right
// pixel, which is fully transparent.
class one_picture : public picture_source {
public:
    image_ptr load(std::string_view) override
    {
        auto made = std::make_shared<image>();
        made->width = 2;
        made->height = 2;
        made->rgba = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0};
        return made;
    }
};

// A client that cuts its shared-memory file short while a drawable shows it
// must not take the server down at the next draw; the drawable shows
// nothing until the file is whole again.
TEST(Compose, ATruncatedSharedMemoryBlockDrawsNothing)
{
    int64_t clock = 0;
    one_picture pictures;
    scene_model scene({16, 16, 0}, &pictures, [&] { return clock; });
    const std::string path = "/dev/shm/sim_cut_" + std::to_string(::getpid());
    // Two bytes a pixel and no alpha plane: 8 * 8 * 2 = 128 bytes.
    const size_t bytes = 8 * 8 * 2;
    {
        std::vector<uint8_t> white(bytes, 0xFF);
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(white.data(), 1, white.size(), file);
        std::fclose(file);
    }
    uint32_t app = scene.add_client(0, "a");
    uint16_t t = uint16_t(scene.new_tab(app).value);
    uint32_t block = scene.new_sharemem(app, 8, 8, 0, path).value;
    // The top four bits of a uid give its class, 4 for shared memory. An error code returned in
    // its place would be caught here.
    ASSERT_EQ(block & 0xF0000000u, 0x40000000u);
    scene.new_drawable(app, t, 0, 0, 0, 0, block, 0, 0);
    scene.set_visible_tab(app, t, 0, 0);
    compositor composer(nullptr);
    // Composes anew at each call, so a change to the file shows. It probes both corners of the 8 x
    // 8 drawable and one point outside it, which must stay black.
    auto white_at_origin = [&] {
        const framebuffer fb = composer.compose(scene);
        return fb.at(0, 0)[0] == 255 && fb.at(7, 7)[2] == 255 && fb.at(12, 12)[0] == 0;
    };
    EXPECT_TRUE(white_at_origin());
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    // Touching a mapped page that lies beyond the end of its file raises SIGBUS, which by default
    // ends the process. The server must notice the shorter file before it reads the pixels.
    EXPECT_FALSE(white_at_origin()); // and the process is still here
    ASSERT_EQ(::truncate(path.c_str(), off_t(bytes)), 0);
    ::unlink(path.c_str());
}

TEST(Screenshot, PngHasTheScreenSizeAndTheComposedPixels)
{
    int64_t clock = 0;
    one_picture pictures;
    scene_model scene({64, 48, 0}, &pictures, [&] { return clock; });
    uint32_t app = scene.add_client(0, "a");
    uint32_t tab = scene.new_tab(app).value;
    uint16_t t = uint16_t(tab);
    scene.set_tab_bg(app, t, {255, 255, 255, 255});
    scene.new_color_area(app, t, 10, 10, 10, 10, 0, 0, {255, 0, 0, 255});
    // Half-transparent green over the red square's right half.
    scene.new_color_area(app, t, 15, 10, 10, 10, 0, 0, {0, 255, 0, 128});
    // The 2 x 2 picture is placed at (30, 30). With the tab's offset of 2 rows it covers (30, 32)
    // to (31, 33) on the screen.
    scene.new_picture(app, t, 30, 30, 0, 0, "p.tga");
    uint32_t hidden = scene.new_color_area(app, t, 40, 0, 5, 5, 0, 0, {0, 0, 0, 255}).value;
    scene.set_visibility(app, hidden, 0);
    scene.set_visible_tab(app, t, 0, 0);
    // Offsets shift everything on the tab, background included.
    scene.set_tab_offset(app, t, 0, 2, 0, 0);

    compositor composer(nullptr);
    std::string path = ::testing::TempDir() + "sim_shot_" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(write_png(path, composer.compose(scene)));
    decoded_png png = read_png(path);
    ::unlink(path.c_str());
    ASSERT_EQ(png.width, 64);
    ASSERT_EQ(png.height, 48);
    // Returns ints rather than bytes so that gtest prints a mismatch as numbers.
    auto pixel = [&](int x, int y) {
        const uint8_t *p = png.at(x, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0})) << "above the shifted tab";
    EXPECT_EQ(pixel(0, 2), (std::vector<int>{255, 255, 255}));
    // The offset moves the red square to rows 12 to 21; its columns stay 10 to 19.
    EXPECT_EQ(pixel(11, 13), (std::vector<int>{255, 0, 0}));
    // Alpha 128 keeps 127/255 of what lies below: red falls from 255 to 127 and green rises to
    // 128.
    EXPECT_EQ(pixel(16, 13), (std::vector<int>{127, 128, 0}));
    // Column 22 is past the red square, so the same green lies over the white background: 255 *
    // 127 / 255 = 127 in red and blue, while green stays full.
    EXPECT_EQ(pixel(22, 13), (std::vector<int>{127, 255, 127}));
    EXPECT_EQ(pixel(30, 32), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixel(31, 33), (std::vector<int>{255, 255, 255})) << "a transparent picture pixel";
    EXPECT_EQ(pixel(41, 3), (std::vector<int>{255, 255, 255})) << "a hidden widget";
}

// At the device's depth a gradient shows the device's banding: every pixel
// of the screenshot is the RGB565 value of what was drawn, read back with
// its high bits repeated; a picture of more colours held against it
// matches as the device would show it.
TEST(Screenshot, DeviceDepthKeepsEveryPixelAsRGB565)
{
    int64_t clock = 0;
    one_picture pictures;
    scene_model scene({256, 4, 0}, &pictures, [&] { return clock; });
    uint32_t app = scene.add_client(0, "a");
    uint16_t t = uint16_t(scene.new_tab(app).value);
    uint32_t drawable = scene.new_drawable(app, t, 0, 0, 256, 4, 0, 0, 0).value;
    std::vector<uint8_t> gradient;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            gradient.insert(gradient.end(), {uint8_t(x), uint8_t(255 - x), uint8_t(x * 7), 255});
    ASSERT_EQ(scene.update_drawable(app, drawable, 0, ZUVO_PIXELS_RGBA, gradient), reply_ok());
    // Half-transparent black over the last row: the blend too lands on
    // 16-bit values.
    scene.new_color_area(app, t, 0, 3, 256, 1, 0, 0, {0, 0, 0, 128});
    scene.set_visible_tab(app, t, 0, 0);

    compositor device(nullptr, true), desktop(nullptr, false);
    framebuffer deep = desktop.compose(scene);
    std::string path = ::testing::TempDir() + "sim_depth_" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(write_png(path, device.compose(scene)));
    decoded_png shot = read_png(path);
    ::unlink(path.c_str());
    ASSERT_EQ(shot.width, 256);
    auto expand = [](uint8_t v, int bits) {
        unsigned kept = v >> (8 - bits);
        return int((kept << (8 - bits)) | (kept >> (2 * bits - 8)));
    };
    int banded = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t *p = shot.at(x, y), *g = &gradient[size_t(y * 256 + x) * 4];
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}),
                      (std::vector<int>{expand(g[0], 5), expand(g[1], 6), expand(g[2], 5)}))
                << x << "," << y;
            banded += p[0] != deep.at(x, y)[0];
        }
    EXPECT_GT(banded, 200) << "the desktop's depth shows the same";
    for (int x = 0; x < 256; ++x) {
        const uint8_t *p = shot.at(x, 3);
        EXPECT_EQ(expand(p[0], 5), p[0]);
        EXPECT_EQ(expand(p[1], 6), p[1]);
    }

    framebuffer expected = deep;
    EXPECT_GT(compare(device.compose(scene), expected, 0).differing, 0u);
    expected.keep_depth_of(device.compose(scene));
    EXPECT_EQ(compare(device.compose(scene), expected, 0).differing, 0u)
        << "a picture of more colours does not match as the device shows it";
}

TEST(Text, LabelsDrawWithTheSystemFont)
{
    text_renderer text("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(text.usable());
    framebuffer fb(80, 20);
    text_style style;
    style.align = 2;
    text.draw(fb, fb.bounds(), fb.bounds(), "Hello", 255, 255, 255, style);
    int lit = 0, leftmost = 80;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
            if (fb.at(x, y)[0] > 128) {
                ++lit;
                leftmost = std::min(leftmost, x);
            }
    EXPECT_GT(lit, 20);
    EXPECT_GT(leftmost, 10) << "centred, not at the left edge";
    EXPECT_GT(text.measure("Hello world", 16), text.measure("Hello", 16));
    // A font that cannot be had is said so, for the server to refuse to
    // start: a file, or a name no installed font has.
    for (const char *font : {"/nonexistent.ttf", "NoFontIsCalledThis"}) {
        text_renderer none(font);
        EXPECT_FALSE(none.usable()) << font;
        EXPECT_NE(none.problem().find(font), std::string::npos) << none.problem();
    }
}

// Where a drawing has ink: the bounds of the lit pixels and how many rows
// of text (runs of lit rows) it has.
struct ink {
    int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1, bands = 0;
    explicit ink(const framebuffer &fb)
    {
        bool in_band = false;
        for (int y = 0; y < fb.height; ++y) {
            bool lit_row = false;
            for (int x = 0; x < fb.width; ++x)
                if (fb.at(x, y)[0] > 64) {
                    lit_row = true;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            bands += lit_row && !in_band;
            in_band = lit_row;
        }
    }
};

std::vector<uint8_t> drawn(text_renderer &text, const std::string &utf8, int w = 48, int h = 24)
{
    framebuffer fb(w, h);
    text.draw(fb, fb.bounds(), fb.bounds(), utf8, 255, 255, 255, text_style{});
    return fb.rgb;
}

TEST(Text, EveryScriptFindsAFaceAndOnlyWhatNoFaceHasIsABox)
{
    text_renderer text("");
    ASSERT_TRUE(text.usable()) << text.problem();
    const std::string mixed = "Latin Ελληνικά Кириллица 中文字";
    EXPECT_EQ(text.missing(mixed), 0u) << "a character of the label has no face";
    // What a box looks like: a character of a private plane no font has.
    const std::string nowhere = "\U0010FFFD";
    ASSERT_EQ(text.missing(nowhere), 1u);
    const std::vector<uint8_t> box = drawn(text, nowhere);
    for (const char *letter : {"L", "λ", "Ж", "中", "字"}) {
        SCOPED_TRACE(letter);
        std::vector<uint8_t> glyph = drawn(text, letter);
        EXPECT_NE(glyph, box);
        EXPECT_NE(glyph, std::vector<uint8_t>(glyph.size(), 0)) << "nothing drawn";
    }
    // The whole label on one line, every part of it drawn.
    framebuffer fb(320, 24);
    text.draw(fb, fb.bounds(), fb.bounds(), mixed, 255, 255, 255, text_style{});
    ink all(fb);
    EXPECT_EQ(all.bands, 1);
    EXPECT_GT(all.right, text.measure("Latin Ελληνικά Кириллица", 16));
}

TEST(Text, CombiningMarksTakeNoRoomOfTheirOwn)
{
    text_renderer text("");
    ASSERT_TRUE(text.usable());
    // e and a combining acute, against e alone and the precomposed letter.
    EXPECT_EQ(text.measure("e\u0301", 16), text.measure("e", 16));
    EXPECT_EQ(text.measure("e\u0301e\u0301", 16), text.measure("\u00E9\u00E9", 16));
    EXPECT_NE(drawn(text, "e\u0301"), drawn(text, "e")) << "the accent is not drawn";
    EXPECT_EQ(text.missing("e\u0301"), 0u);
}

// Lines break where the Unicode rules allow: between ideographs and kana,
// which have no spaces, and inside a word wider than the box.
TEST(Text, WrappedLinesBreakBetweenIdeographsAndInsideLongWords)
{
    text_renderer text("");
    ASSERT_TRUE(text.usable());
    const struct {
        const char *name;
        const char *text;
        int width;
    } cases[] = {
        {"Japanese", "日本語の文章は空白なしで折り返されます", 100},
        {"a word wider than its box", "Donaudampfschifffahrtsgesellschaft", 60},
        {"words and a long one", "ein Donaudampfschifffahrtsgesellschaftskapitän fährt", 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(text.measure(c.text, 16), 2 * c.width) << "the text must need several lines";
        framebuffer fb(300, 200);
        rect box{10, 0, c.width, 200};
        text_style style;
        style.wrap = true;
        text.draw(fb, fb.bounds(), box, c.text, 255, 255, 255, style);
        ink lines(fb);
        EXPECT_GE(lines.bands, 3);
        EXPECT_GE(lines.left, box.x);
        EXPECT_LT(lines.right, box.x + box.width) << "a line reaches out of its box";
    }
}

// Four labels of one 60,000-letter word shown from their end: each line is
// measured once, and the end that fits found by a search, so composing
// them takes about as long as drawing a short text (it took seconds when
// the text was measured again for each letter dropped).
TEST(Text, LongTextsShownFromTheirEndComposeInBoundedTime)
{
    text_renderer text("");
    ASSERT_TRUE(text.usable());
    std::string word(60000, 'w');
    word.back() = 'E';
    text_style style;
    style.show_end = true;
    framebuffer fb(320, 240);
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        text.draw(fb, fb.bounds(), rect{0, i * 30, 300, 30}, word, 255, 255, 255, style);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5));
    // The end is what shows: it reaches the box's right edge.
    ink shown(fb);
    EXPECT_GT(shown.right, 290);
    EXPECT_LT(shown.left, 12);
}

TEST(screen_view, StrictRepaintShowsOnlyWhatAClientAskedToRepaint)
{
    one_picture pictures;
    scene_model scene({8, 8, 0}, &pictures, [] { return int64_t(0); });
    compositor painter(nullptr);
    screen_view strict(scene, painter, true), eager(scene, painter, false);
    uint32_t app = scene.add_client(0, "a");
    uint16_t t = uint16_t(scene.new_tab(app).value);
    scene.set_tab_bg(app, t, {255, 255, 255, 255});
    scene.set_visible_tab(app, t, 0, 0);
    auto pixel = [](screen_view &s) { return s.frame().at(4, 4)[0]; };
    EXPECT_EQ(pixel(eager), 255);
    EXPECT_EQ(pixel(strict), 0) << "drawn without a repaint";
    EXPECT_FALSE(eager.waiting());
    ASSERT_TRUE(strict.waiting());
    EXPECT_EQ(strict.waiting()->clients, std::vector<uint32_t>{app});
    scene.repaint_screen(app);
    EXPECT_FALSE(strict.waiting());
    // A change made after the repaint, before anyone looks, waits for the
    // next one: the screen is taken at the repaint, not when it is shown.
    uint32_t cover = scene.new_color_area(app, t, 0, 0, 8, 8, 0, 0, {0, 0, 0, 255}).value;
    EXPECT_EQ(pixel(eager), 0);
    EXPECT_EQ(pixel(strict), 255) << "a change after the repaint shown without one";
    auto waiting = strict.waiting();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->pixels, 64u);
    EXPECT_EQ(waiting->first_x, 0);
    EXPECT_EQ(waiting->clients, std::vector<uint32_t>{app});
    scene.repaint_screen(app);
    EXPECT_EQ(pixel(strict), 0);
    EXPECT_FALSE(strict.waiting());
    // A change that shows nothing (a hidden widget) waits for nothing.
    uint32_t hidden = scene.new_color_area(app, t, 0, 0, 8, 8, 0, 0, {0, 0, 255, 255}).value;
    scene.set_visibility(app, hidden, 0);
    EXPECT_FALSE(strict.waiting());
    scene.set_visibility(app, cover, 0);
    EXPECT_TRUE(strict.waiting()) << "a widget hidden is a change too";
}

// Each client's changes wait for that client's repaint: another client's
// repaint, even the manager's, shows none of them, and a client that never
// repainted is not on the screen at all.
TEST(screen_view, AClientsRepaintShowsOnlyItsOwnChanges)
{
    one_picture pictures;
    scene_model scene({8, 8, 0}, &pictures, [] { return int64_t(0); });
    compositor painter(nullptr);
    screen_view strict(scene, painter, true);
    uint32_t manager = scene.add_client(1, "manager");
    ASSERT_EQ(scene.define_windows(manager, {{0, 0, 8, 4, 1}, {0, 4, 8, 4, 1}}), reply_ok());
    uint16_t mt = uint16_t(scene.new_tab(manager).value);
    scene.set_tab_bg(manager, mt, {0, 0, 255, 255});
    scene.set_visible_tab(manager, mt, 0, 0);
    scene.repaint_screen(manager);
    uint32_t app = scene.add_client(0, "app");
    uint16_t at = uint16_t(scene.new_tab(app).value);
    scene.set_tab_bg(app, at, {255, 0, 0, 255});
    scene.set_visible_tab(app, at, 0, 0);
    ASSERT_EQ(scene.set_client_window(manager, app, 1), reply_ok());
    scene.repaint_screen(manager);
    auto rgb = [&](int y) {
        const uint8_t *p = strict.frame().at(2, y);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(1), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(rgb(6), (std::vector<int>{0, 0, 0})) << "the app drew nothing it asked to show";
    auto waiting = strict.waiting();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->first_y, 4);
    EXPECT_EQ(waiting->clients, std::vector<uint32_t>{app});
    scene.repaint_screen(app);
    EXPECT_EQ(rgb(6), (std::vector<int>{255, 0, 0}));
    EXPECT_FALSE(strict.waiting());

    // The manager's change of the windows waits for the manager.
    ASSERT_EQ(scene.set_window_visibility(manager, 1, 0), reply_ok());
    scene.repaint_screen(app);
    EXPECT_EQ(rgb(6), (std::vector<int>{255, 0, 0}));
    ASSERT_TRUE(strict.waiting());
    EXPECT_EQ(strict.waiting()->clients, std::vector<uint32_t>{manager});
    scene.repaint_screen(manager);
    EXPECT_EQ(rgb(6), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(scene.set_window_visibility(manager, 1, 1), reply_ok());
    scene.repaint_screen(manager);
    // A client that leaves takes its part away at once.
    scene.remove_client(app);
    EXPECT_EQ(rgb(6), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(strict.waiting());
}

// The pixels of a shared-memory block are the client's drawing too: they
// show as they were at its repaint.
TEST(screen_view, StrictRepaintKeepsTheBlocksPixelsOfTheRepaint)
{
    int64_t clock = 0;
    one_picture pictures;
    scene_model scene({4, 4, 0}, &pictures, [&] { return clock; });
    compositor painter(nullptr);
    screen_view strict(scene, painter, true);
    const std::string path = "/dev/shm/sim_strict_" + std::to_string(::getpid());
    auto fill = [&](uint8_t byte) {
        std::vector<uint8_t> bytes(4 * 4 * 2, byte);
        FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    };
    fill(0xFF);
    uint32_t app = scene.add_client(0, "a");
    uint16_t t = uint16_t(scene.new_tab(app).value);
    uint32_t block = scene.new_sharemem(app, 4, 4, 0, path).value;
    scene.new_drawable(app, t, 0, 0, 0, 0, block, 0, 0);
    scene.set_visible_tab(app, t, 0, 0);
    scene.repaint_screen(app);
    fill(0x00);
    EXPECT_EQ(strict.frame().at(1, 1)[0], 255);
    EXPECT_TRUE(strict.waiting());
    scene.repaint_screen(app);
    EXPECT_EQ(strict.frame().at(1, 1)[0], 0);
    EXPECT_FALSE(strict.waiting());
    ::unlink(path.c_str());
}

// The desktop window, counting the frames it is given.
class counting_window final : public desktop_window {
public:
    int presents = 0;
    int event_fd() const override { return -1; }
    // Never calls the pointer function, so no input disturbs the count.
    bool pump(const pointer_function &) override { return true; }
    void present(const framebuffer &) override { ++presents; }
};

// A busy server alone redraws nothing; a screen that changes every
// millisecond is redrawn once a frame of a 60 Hz screen, never more often.
TEST(window_display, RedrawsOnlyChangesAndAtMostSixtyTimesASecond)
{
    one_picture pictures;
    int64_t clock = 0;
    scene_model scene({8, 8, 0}, &pictures, [&] { return clock; });
    compositor painter(nullptr);
    screen_view screen(scene, painter, false);
    transport server(scene, nullptr);
    pointer_state pointer;
    auto owned = std::make_unique<counting_window>();
    // The reference is taken before ownership moves to the display; it stays valid as long as the
    // display keeps the window.
    counting_window &shown = *owned;
    window_display display(server, scene, screen, pointer, std::move(owned));
    uint32_t app = scene.add_client(0, "a");
    uint16_t t = uint16_t(scene.new_tab(app).value);
    scene.set_visible_tab(app, t, 0, 0);
    // A timer's events keep the server busy without changing a pixel.
    scene.create_timer(app, 1, 10, 1);
    // Each step is one millisecond of the hand-set clock: time moves first, then the change is
    // made, then the server gets an idle turn in which it may draw.
    auto run_ms = [&](int ms, const std::function<void()> &each) {
        for (int i = 0; i < ms; ++i) {
            ++clock;
            each();
            server.run_idle();
        }
    };
    // The timer repeats every 10 ms, so about 50 events pass in this stretch without a second
    // frame.
    run_ms(500, [] {});
    EXPECT_EQ(shown.presents, 1) << "the first frame only";
    // The shade wraps after 255, but two neighbouring steps still differ, so every millisecond
    // brings a change.
    uint8_t shade = 0;
    run_ms(1000, [&] { scene.set_tab_bg(app, t, {++shade, 0, 0, 255}); });
    // At most 1 + 62 + 1 = 64 frames for 1000 changes, and by the next check at least 1 + 50 = 51.
    EXPECT_LE(shown.presents, 1 + 1000 / 16 + 1);
    EXPECT_GE(shown.presents, 1 + 1000 / 20) << "the window follows the changes";
    int after_changes = shown.presents;
    run_ms(500, [] {});
    // One frame may still be owed when the changes stop, because the last change can fall within
    // the waiting time after a frame.
    EXPECT_LE(shown.presents, after_changes + 1) << "the last change once, then nothing";
}

TEST(Screenshot, ComparisonCountsPixelsBeyondTheToleranceAndMarksThem)
{
    framebuffer expected(4, 2), actual(4, 2);
    actual.at(1, 0)[1] = 5;  // within a tolerance of 10
    actual.at(2, 1)[2] = 20; // beyond it
    // The pixel at (1, 0) is off by 5 and forgiven; the one at (2, 1) is off by 20 and counted, so
    // it is also the first.
    comparison loose = compare(actual, expected, 10);
    ASSERT_TRUE(loose.same_size);
    EXPECT_EQ(loose.differing, 1u);
    EXPECT_EQ(loose.first_x, 2);
    EXPECT_EQ(loose.first_y, 1);
    ASSERT_TRUE(loose.diff);
    EXPECT_EQ(loose.diff->at(2, 1)[0], 255);
    EXPECT_EQ(loose.diff->at(1, 0)[0], 0);
    comparison exact = compare(actual, expected, 0);
    // With no tolerance both pixels count, and the first is now the one in the upper row.
    EXPECT_EQ(exact.differing, 2u);
    EXPECT_EQ(exact.first_x, 1);
    EXPECT_FALSE(compare(expected, expected, 0).diff);
    // A tolerance of 255 forgives any difference between two bytes, so only the extra row can make
    // this comparison fail.
    EXPECT_FALSE(compare(framebuffer(4, 3), expected, 255).same_size);

    // A PNG written reads back as the same pixels; a file that is none is
    // refused with its name.
    std::string path = ::testing::TempDir() + "sim_cmp_" + std::to_string(::getpid()) + ".png";
    ASSERT_TRUE(write_png(path, actual));
    std::string problem;
    auto back = sim::read_png(path, problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->rgb, actual.rgb);
    // Overwrites the valid PNG under the same path, so the refusal must come from the content and
    // not from a missing file.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
    EXPECT_FALSE(sim::read_png(path, problem));
    EXPECT_NE(problem.find(path), std::string::npos) << problem;
    ::unlink(path.c_str());
}

} // namespace
} // namespace sim

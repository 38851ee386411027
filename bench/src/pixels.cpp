// Pixel conversion into a shared-memory block against pixman converting the
// same bytes to RGB565 and against memcpy of the source bytes, which is the
// memory bandwidth any conversion has to live with.
#include <pixman.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "figures.hpp"
#include "pixels/pixels.hpp"
#include "support.hpp"
#include "zuvo.h"

namespace bench {

namespace {

std::string size_name(frame_size size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

int bytes_per_pixel(bool rgba) { return rgba ? 4 : 3; }

void set_rates(benchmark::State &state, size_t pixels, size_t source_bytes)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source_bytes));
}

void pixman_convert(benchmark::State &state, frame_size size, bool rgba)
{
    const size_t pixels = size_t(size.width) * size_t(size.height);
    // pixman wants 32-bit aligned rows; both widths give whole words.
    std::vector<uint32_t> source_words((pixels * size_t(bytes_per_pixel(rgba)) + 3) / 4);
    const std::vector<uint8_t> source = noise(pixels * size_t(bytes_per_pixel(rgba)), 3);
    memcpy(source_words.data(), source.data(), source.size());
    std::vector<uint32_t> target_words((pixels * 2 + 3) / 4);
    // Bytes red, green, blue(, alpha) in memory are, in pixman's terms of a
    // little-endian word, b8g8r8 and a8b8g8r8.
    pixman_image_t *from =
        pixman_image_create_bits(rgba ? PIXMAN_a8b8g8r8 : PIXMAN_b8g8r8, size.width, size.height,
                                 source_words.data(), size.width * bytes_per_pixel(rgba));
    pixman_image_t *to = pixman_image_create_bits(PIXMAN_r5g6b5, size.width, size.height,
                                                  target_words.data(), size.width * 2);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, size.width,
                                 size.height);
        benchmark::DoNotOptimize(target_words.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    set_rates(state, pixels, source.size());
}

void copy_source(benchmark::State &state, frame_size size, bool rgba)
{
    const size_t pixels = size_t(size.width) * size_t(size.height);
    const std::vector<uint8_t> source = noise(pixels * size_t(bytes_per_pixel(rgba)), 3);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    set_rates(state, pixels, source.size());
}

// A block as zuvo_new_sharemem makes it (a shared mapping with the pixel
// plane and, for RGBA, the alpha plane after it), without a server, since
// the conversion never talks to one. convert(block, source, pixels) runs
// once an iteration and returns false on failure.
template <typename F>
void convert_into_block(benchmark::State &state, frame_size size, bool rgba, F convert)
{
    const size_t pixels = size_t(size.width) * size_t(size.height);
    const size_t mapped = pixels * (rgba ? 3 : 2);
    void *mapping =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    zuvo_sharemem block{};
    block.width = uint32_t(size.width);
    block.height = uint32_t(size.height);
    block.has_alpha = rgba ? 1 : 0;
    block.pixels = static_cast<uint8_t *>(mapping);
    block.alpha = rgba ? block.pixels + pixels * 2 : nullptr;
    block.uid = 1;
    block.size = uint32_t(mapped);
    const std::vector<uint8_t> source = noise(pixels * size_t(bytes_per_pixel(rgba)), 3);
    bool ok = true;
    for (auto _ : state) {
        ok = convert(block, source.data(), pixels) && ok;
        benchmark::ClobberMemory();
    }
    if (!ok)
        state.SkipWithError("conversion failed");
    munmap(mapping, mapped);
    set_rates(state, pixels, source.size());
}

void update_sharemem(benchmark::State &state, frame_size size, bool rgba)
{
    zuvo_system record{};
    const uint32_t flags = rgba ? ZUVO_PIXELS_RGBA : 0;
    convert_into_block(state, size, rgba,
                       [&](zuvo_sharemem &block, const uint8_t *source, size_t pixels) {
                           return zuvo_update_sharemem(&record, &block, 0, uint32_t(pixels), source,
                                                       flags) == ZUVO_NO_ERROR;
                       });
}

// One kernel called directly, to show what each instruction set gives.
void kernel_convert(benchmark::State &state, frame_size size, bool rgba,
                    const zuvo::pixels::kernel *k)
{
    convert_into_block(state, size, rgba,
                       [&](zuvo_sharemem &block, const uint8_t *source, size_t pixels) {
                           if (rgba)
                               k->rgba(source, block.pixels, block.alpha, pixels);
                           else
                               k->rgb(source, block.pixels, pixels);
                           return true;
                       });
}

} // namespace

void register_pixels()
{
    for (bool rgba : {false, true}) {
        const std::string layout = rgba ? "rgba" : "rgb";
        for (frame_size size : k_frame_sizes) {
            const std::string suffix = layout + "/" + size_name(size);
            benchmark::RegisterBenchmark(("pixman/" + suffix).c_str(), pixman_convert, size, rgba);
            benchmark::RegisterBenchmark(("memcpy/" + suffix).c_str(), copy_source, size, rgba);
            benchmark::RegisterBenchmark(("zuvo/update_sharemem/" + suffix).c_str(),
                                         update_sharemem, size, rgba);
        }
        for (const zuvo::pixels::kernel *k : runnable_kernels())
            benchmark::RegisterBenchmark(
                ("kernel/" + std::string(k->name) + "/" + layout + "/640x480").c_str(),
                kernel_convert, frame_size{640, 480}, rgba, k);
    }
}

std::vector<const zuvo::pixels::kernel *> runnable_kernels()
{
    std::vector<const zuvo::pixels::kernel *> out;
    const uint32_t cpu = zuvo::pixels::cpu_kernels();
    for (const zuvo::pixels::kernel &k : zuvo::pixels::compiled_kernels())
        if ((cpu & (1u << unsigned(k.id))) != 0)
            out.push_back(&k);
    return out;
}

std::string pixel_kernel_line()
{
    std::string runs;
    for (const zuvo::pixels::kernel *k : runnable_kernels())
        runs += std::string(runs.empty() ? "" : ", ") + k->name;
    const char *forced = getenv(zuvo::pixels::k_force_variable);
    return std::string("kernel that ran: ") + zuvo::pixels::active_kernel().name +
           " (this CPU runs " + runs + "; " + zuvo::pixels::k_force_variable +
           (forced ? std::string("=") + forced : std::string(" unset")) + ")";
}

} // namespace bench

// Pixel conversion into a shared-memory block against pixman converting the
// same bytes to RGB565 and against memcpy of the source bytes, which is the
// memory bandwidth any conversion has to live with.
#include <pixman.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "figures.hpp"
#include "paired.hpp"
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

// The members of one conversion group share a frame size and layout: each
// step converts (or copies) the whole frame once, and every member keeps its
// own buffers, so each meets its own bytes in the same cache state as it
// did in the round before.
subject_ptr frame_subject(frame_size size, bool rgba)
{
    auto s = std::make_unique<subject>();
    s->items_per_step = int64_t(size.width) * size.height;
    s->bytes_per_step = s->items_per_step * bytes_per_pixel(rgba);
    return s;
}

subject_ptr pixman_subject(frame_size size, bool rgba)
{
    subject_ptr s = frame_subject(size, rgba);
    const size_t pixels = size_t(size.width) * size_t(size.height);
    struct state {
        // pixman wants 32-bit aligned rows; both widths give whole words.
        std::vector<uint32_t> source_words, target_words;
        pixman_image_t *from = nullptr, *to = nullptr;
    };
    auto st = std::make_shared<state>();
    const std::vector<uint8_t> source = noise(pixels * size_t(bytes_per_pixel(rgba)), 3);
    st->source_words.resize((source.size() + 3) / 4);
    memcpy(st->source_words.data(), source.data(), source.size());
    st->target_words.resize((pixels * 2 + 3) / 4);
    // Bytes red, green, blue(, alpha) in memory are, in pixman's terms of a
    // little-endian word, b8g8r8 and a8b8g8r8.
    st->from =
        pixman_image_create_bits(rgba ? PIXMAN_a8b8g8r8 : PIXMAN_b8g8r8, size.width, size.height,
                                 st->source_words.data(), size.width * bytes_per_pixel(rgba));
    st->to = pixman_image_create_bits(PIXMAN_r5g6b5, size.width, size.height,
                                      st->target_words.data(), size.width * 2);
    s->step = [st, size] {
        pixman_image_composite32(PIXMAN_OP_SRC, st->from, nullptr, st->to, 0, 0, 0, 0, 0, 0,
                                 size.width, size.height);
        benchmark::DoNotOptimize(st->target_words.data());
        benchmark::ClobberMemory();
        return true;
    };
    s->finish = [st] {
        pixman_image_unref(st->from);
        pixman_image_unref(st->to);
    };
    return s;
}

subject_ptr copy_subject(frame_size size, bool rgba)
{
    subject_ptr s = frame_subject(size, rgba);
    const size_t pixels = size_t(size.width) * size_t(size.height);
    auto source =
        std::make_shared<std::vector<uint8_t>>(noise(pixels * size_t(bytes_per_pixel(rgba)), 3));
    auto target = std::make_shared<std::vector<uint8_t>>(source->size());
    s->step = [source, target] {
        memcpy(target->data(), source->data(), source->size());
        benchmark::DoNotOptimize(target->data());
        benchmark::ClobberMemory();
        return true;
    };
    return s;
}

// A block as zuvo_new_sharemem makes it (a shared mapping with the pixel
// plane and, for RGBA, the alpha plane after it), without a server, since
// the conversion never talks to one: zuvo_update_sharemem only writes the
// planes, and the server reads them when it draws.
class mapped_block {
public:
    mapped_block(frame_size size, bool rgba)
    {
        const size_t pixels = size_t(size.width) * size_t(size.height);
        m_size = pixels * (rgba ? 3 : 2);
        void *mapping =
            mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return;
        block.width = uint32_t(size.width);
        block.height = uint32_t(size.height);
        block.has_alpha = rgba ? 1 : 0;
        block.pixels = static_cast<uint8_t *>(mapping);
        block.alpha = rgba ? block.pixels + pixels * 2 : nullptr;
        block.uid = 1;
        block.size = uint32_t(m_size);
    }
    ~mapped_block()
    {
        if (block.pixels)
            munmap(block.pixels, m_size);
    }
    mapped_block(const mapped_block &) = delete;
    mapped_block &operator=(const mapped_block &) = delete;
    bool ok() const { return block.pixels != nullptr; }

    zuvo_sharemem block{};

private:
    size_t m_size = 0;
};

// convert(block, source, pixels) runs once an iteration and returns false
// on failure.
template <typename F>
void convert_into_block(benchmark::State &state, frame_size size, bool rgba, F convert)
{
    const size_t pixels = size_t(size.width) * size_t(size.height);
    mapped_block mapped(size, rgba);
    if (!mapped.ok()) {
        state.SkipWithError("mmap failed");
        return;
    }
    const std::vector<uint8_t> source = noise(pixels * size_t(bytes_per_pixel(rgba)), 3);
    bool ok = true;
    for (auto _ : state) {
        ok = convert(mapped.block, source.data(), pixels) && ok;
        benchmark::ClobberMemory();
    }
    if (!ok)
        state.SkipWithError("conversion failed");
    set_rates(state, pixels, source.size());
}

subject_ptr sharemem_subject(frame_size size, bool rgba)
{
    subject_ptr s = frame_subject(size, rgba);
    const size_t pixels = size_t(size.width) * size_t(size.height);
    auto st = std::make_shared<mapped_block>(size, rgba);
    if (!st->ok()) {
        s->error = "mmap failed";
        return s;
    }
    auto source =
        std::make_shared<std::vector<uint8_t>>(noise(pixels * size_t(bytes_per_pixel(rgba)), 3));
    const uint32_t flags = rgba ? ZUVO_PIXELS_RGBA : 0;
    s->step = [st, source, pixels, flags] {
        zuvo_system record{};
        const bool ok = zuvo_update_sharemem(&record, &st->block, 0, uint32_t(pixels),
                                             source->data(), flags) == ZUVO_NO_ERROR;
        benchmark::ClobberMemory();
        return ok;
    };
    return s;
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
            // The conversion is judged against memcpy of the same source in
            // the same rounds: measured one after the other, a drift of this
            // machine's speed between the two would be judged as well.
            std::vector<member> members = {
                {"memcpy/" + suffix, [=] { return copy_subject(size, rgba); }},
                {"zuvo/update_sharemem/" + suffix, [=] { return sharemem_subject(size, rgba); }},
                {"pixman/" + suffix, [=] { return pixman_subject(size, rgba); }},
            };
            // A round of 640 x 480 frames takes about 60 ms, pixman's steps
            // most of it; 320 x 240 a quarter of that.
            register_group("conversion/" + suffix, std::move(members), {31, 25});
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

// The pixel conversion kernels, each called directly: every kernel the CPU
// runs must give what the per-pixel rule gives for any length, alignment
// and layout, touching nothing outside its ranges; and the dispatcher must
// take the best kernel the CPU runs, or the one forced through the
// environment.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_probe.hpp"
#include "pixel_rule.hpp"
#include "pixels/pixels.hpp"

namespace {

using namespace zuvo::pixels;
using zuvo_test::pixel_rule;

constexpr uint32_t bit(kernel_id id) { return 1u << static_cast<unsigned>(id); }

// Random colours; alpha mostly one of the values where the rule changes
// (0, 1, 127, 254, 255), otherwise anything.
std::vector<uint8_t> pool(size_t pixels, size_t bytes_per_pixel)
{
    constexpr uint8_t edges[] = {0, 1, 127, 254, 255};
    std::vector<uint8_t> out(pixels * bytes_per_pixel);
    uint32_t x = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 16);
        if (bytes_per_pixel == 4 && i % 4 == 3 && (x >> 8) % 6 != 0)
            out[i] = edges[(x >> 11) % 5];
    }
    return out;
}

struct layout {
    const char *name;
    bool rgba;
    bool alpha_plane;
    size_t source_bytes() const { return rgba ? 4 : 3; }
};

constexpr layout k_layouts[] = {
    {"rgb", false, false}, {"rgba", true, false}, {"rgba with alpha plane", true, true}};

std::vector<const kernel *> runnable_kernels()
{
    std::vector<const kernel *> out;
    for (const kernel &k : compiled_kernels())
        if ((cpu_kernels() & bit(k.id)) != 0)
            out.push_back(&k);
    return out;
}

void convert(const kernel &k, const layout &l, const uint8_t *source, uint8_t *pixel,
             uint8_t *alpha, size_t count)
{
    if (l.rgba)
        k.rgba(source, pixel, l.alpha_plane ? alpha : nullptr, count);
    else
        k.rgb(source, pixel, count);
}

// One output plane: the converted range starts at a chosen distance from a
// 64-byte boundary, with marker bytes on both sides of it.
class target_plane {
public:
    static constexpr size_t k_margin = 64;

    // Room for the margins, the way to a boundary and an offset below 64.
    explicit target_plane(size_t largest) : m_bytes(largest + 4 * k_margin)
    {
        const auto address = reinterpret_cast<uintptr_t>(m_bytes.data()) + k_margin;
        m_aligned = k_margin + (64 - address % 64) % 64;
    }

    // Marks the bytes around a range of count bytes at offset; its start.
    uint8_t *prepare(size_t offset, size_t count)
    {
        assert(offset < 64 && m_aligned + offset + count + k_margin <= m_bytes.size());
        m_start = m_aligned + offset;
        m_count = count;
        std::memset(m_bytes.data() + m_start - k_margin, 0xA5, count + 2 * k_margin);
        return m_bytes.data() + m_start;
    }

    // Where this plane's window differs from want's, counted from the start
    // of the range.
    testing::AssertionResult same_as(const target_plane &want, const char *name) const
    {
        const uint8_t *got_window = m_bytes.data() + m_start - k_margin;
        const uint8_t *want_window = want.m_bytes.data() + want.m_start - k_margin;
        const size_t size = m_count + 2 * k_margin;
        if (std::memcmp(got_window, want_window, size) == 0)
            return testing::AssertionSuccess();
        size_t i = 0;
        while (got_window[i] == want_window[i])
            ++i;
        return testing::AssertionFailure()
               << name << " plane byte " << static_cast<long>(i) - static_cast<long>(k_margin)
               << " is " << int(got_window[i]) << ", not " << int(want_window[i]);
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_aligned = 0, m_start = 0, m_count = 0;
};

TEST(PixelKernels, EveryKernelTheCpuRunsMatchesTheRuleAtEveryLengthAndAlignment)
{
    constexpr size_t k_largest = 65536 + 7;
    const size_t large[] = {4096 + 13, k_largest};
    const size_t large_offsets[] = {0, 1, 3, 33, 63};

    for (const kernel *k : runnable_kernels()) {
        for (const layout &l : k_layouts) {
            const std::vector<uint8_t> colours = pool(k_largest + 64, l.source_bytes());
            // Sources at every distance from a 64-byte boundary.
            target_plane source(k_largest * l.source_bytes());
            target_plane got_pixel(k_largest * 2), want_pixel(k_largest * 2);
            target_plane got_alpha(k_largest), want_alpha(k_largest);
            auto check = [&](size_t count, size_t offset) -> testing::AssertionResult {
                // Different pixels for every call, from the pool.
                const uint8_t *from =
                    colours.data() + (count * 7 + offset * 13) % 64 * l.source_bytes();
                const size_t source_bytes = count * l.source_bytes();
                uint8_t *at = source.prepare(offset, source_bytes);
                std::memcpy(at, from, source_bytes);
                // The targets at other distances from alignment than the source.
                const size_t pixel_offset = offset * 7 % 64, alpha_offset = offset * 13 % 64;
                convert(*k, l, at, got_pixel.prepare(pixel_offset, count * 2),
                        got_alpha.prepare(alpha_offset, count), count);
                // Without an alpha plane, the marked alpha bytes must stay.
                uint8_t *want_alpha_at = want_alpha.prepare(alpha_offset, count);
                pixel_rule(from, l.rgba, want_pixel.prepare(pixel_offset, count * 2),
                           l.alpha_plane ? want_alpha_at : nullptr, count);
                testing::AssertionResult result = got_pixel.same_as(want_pixel, "pixel");
                if (result)
                    result = got_alpha.same_as(want_alpha, "alpha");
                // Messages only for failures: building one costs more than a call.
                if (!result)
                    result << " (" << k->name << ", " << l.name << ", " << count
                           << " pixels, source at 64n + " << offset << ")";
                return result;
            };
            for (size_t count = 0; count <= 300; ++count)
                for (size_t offset = 0; offset < 64; ++offset)
                    ASSERT_TRUE(check(count, offset));
            for (size_t count : large)
                for (size_t offset : large_offsets)
                    ASSERT_TRUE(check(count, offset));
        }
    }
}

// Pages of memory followed by one that faults on any access, so that a
// kernel reading or writing a byte past its range ends the test in every
// build, emulated or not.
class guarded_pages {
public:
    explicit guarded_pages(size_t bytes)
    {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_usable = (bytes + page - 1) / page * page;
        m_size = m_usable + page;
        void *p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
        if (m_base != nullptr)
            mprotect(m_base + m_usable, page, PROT_NONE);
    }
    ~guarded_pages()
    {
        if (m_base != nullptr)
            munmap(m_base, m_size);
    }
    guarded_pages(const guarded_pages &) = delete;
    guarded_pages &operator=(const guarded_pages &) = delete;

    bool ok() const { return m_base != nullptr; }
    // The first byte that faults.
    uint8_t *end() const { return m_base + m_usable; }

private:
    uint8_t *m_base = nullptr;
    size_t m_usable = 0, m_size = 0;
};

TEST(PixelKernels, NoKernelReadsOrWritesPastTheEndOfItsRanges)
{
    constexpr size_t k_longest = 300;
    guarded_pages source_pages(k_longest * 4), pixel_pages(k_longest * 2), alpha_pages(k_longest);
    ASSERT_TRUE(source_pages.ok() && pixel_pages.ok() && alpha_pages.ok());
    for (const kernel *k : runnable_kernels()) {
        for (const layout &l : k_layouts) {
            const std::vector<uint8_t> colours = pool(k_longest, l.source_bytes());
            std::vector<uint8_t> want_pixel(k_longest * 2), want_alpha(k_longest);
            for (size_t count = 0; count <= k_longest; ++count) {
                SCOPED_TRACE(testing::Message()
                             << k->name << ", " << l.name << ", " << count << " pixels");
                // Every range ends where the faulting page begins.
                uint8_t *source = source_pages.end() - count * l.source_bytes();
                uint8_t *pixel = pixel_pages.end() - count * 2;
                uint8_t *alpha = alpha_pages.end() - count;
                std::memcpy(source, colours.data(), count * l.source_bytes());
                convert(*k, l, source, pixel, alpha, count);
                pixel_rule(colours.data(), l.rgba, want_pixel.data(),
                           l.alpha_plane ? want_alpha.data() : nullptr, count);
                ASSERT_EQ(std::memcmp(pixel, want_pixel.data(), count * 2), 0);
                if (l.alpha_plane) {
                    ASSERT_EQ(std::memcmp(alpha, want_alpha.data(), count), 0);
                }
            }
        }
    }
}

// Whether fn runs to its end in a child process, rather than dying of an
// illegal instruction.
[[maybe_unused]] bool cpu_runs(void (*fn)())
{
    const pid_t child = fork();
    if (child == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The kernels this CPU runs, found by running their instructions.
uint32_t probed_kernels()
{
    uint32_t kernels = bit(kernel_id::reference) | bit(kernel_id::portable);
#if defined(__x86_64__)
    kernels |= bit(kernel_id::sse2);
    if (cpu_runs(probe_ssse3))
        kernels |= bit(kernel_id::ssse3);
    if (cpu_runs(probe_avx2))
        kernels |= bit(kernel_id::avx2);
    if (cpu_runs(probe_avx512vbmi))
        kernels |= bit(kernel_id::avx512vbmi);
#elif defined(__arm__) || defined(__aarch64__)
    if (cpu_runs(probe_neon))
        kernels |= bit(kernel_id::neon);
#endif
    return kernels;
}

TEST(PixelDispatch, TheCpuReportsTheKernelsItRuns)
{
    uint32_t compiled = 0;
    for (const kernel &k : compiled_kernels())
        compiled |= bit(k.id);
    EXPECT_EQ(cpu_kernels(), probed_kernels() & compiled);
}

TEST(PixelDispatch, TheProcessUsesTheBestKernelOrTheOneForced)
{
    const kernel &best = choose_kernel(probed_kernels(), nullptr);
    EXPECT_EQ((probed_kernels() & ~(bit(best.id) * 2 - 1)), 0u)
        << best.name << " is not the highest kernel the CPU runs";
    const char *forced = std::getenv(k_force_variable);
    const kernel &active = active_kernel();
    if (forced == nullptr || *forced == '\0') {
        EXPECT_STREQ(active.name, best.name);
    } else {
        // The forced runs of the test command name a kernel of this build;
        // one the CPU lacks cannot be checked here.
        if (std::strcmp(choose_kernel(probed_kernels(), forced).name, forced) != 0)
            GTEST_SKIP() << "this CPU does not run " << forced;
        EXPECT_STREQ(active.name, forced);
    }
    EXPECT_EQ(&active_kernel(), &active) << "the choice is made once";
}

const char *chosen(uint32_t supported, const char *forced)
{
    return choose_kernel(supported, forced).name;
}

TEST(PixelDispatch, AForcedKernelIsACeilingAndUnknownNamesForceNothing)
{
    constexpr uint32_t basic = bit(kernel_id::reference) | bit(kernel_id::portable);
    struct choice {
        uint32_t supported;
        const char *forced;
        const char *kernel;
    };
    const choice cases[] = {
        {0, nullptr, "reference"}, // the reference runs everywhere
        {basic, nullptr, "portable"},
        {basic, "reference", "reference"},
        {basic, "portable", "portable"},
        {basic, "", "portable"},
        {basic, "no such kernel", "portable"},
        {basic, "Portable", "portable"},
#if defined(__x86_64__)
        {basic | bit(kernel_id::sse2), "avx2", "sse2"},
        {basic | bit(kernel_id::sse2) | bit(kernel_id::ssse3), nullptr, "ssse3"},
        {0xFF, nullptr, "avx512vbmi"},
        {0xFF, "avx2", "avx2"},
        {0xFF, "ssse3", "ssse3"},
        {0xFF, "sse2", "sse2"},
        {0xFF, "neon", "avx512vbmi"}, // not a kernel of this build
        {basic | bit(kernel_id::sse2) | bit(kernel_id::avx2), "ssse3", "sse2"},
        // A CPU with AVX2 and without VBMI (most of them).
        {basic | bit(kernel_id::sse2) | bit(kernel_id::avx2), "avx512vbmi", "avx2"},
        {basic | bit(kernel_id::sse2) | bit(kernel_id::avx512vbmi), "avx2", "sse2"},
#elif defined(ZUVO_PIXELS_NEON)
        {basic | bit(kernel_id::neon), nullptr, "neon"},
        {basic | bit(kernel_id::neon), "portable", "portable"},
        {basic, "neon", "portable"},
        {0xFF, "avx2", "neon"}, // not a kernel of this build
#endif
    };
    for (const choice &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "supported " << c.supported << ", forced " << (c.forced ? c.forced : "-"));
        EXPECT_STREQ(chosen(c.supported, c.forced), c.kernel);
    }
}

} // namespace

// Conversion of source pixels into a shared-memory block's planes: RGB or
// RGBA bytes into 16-bit 5-6-5 values stored low byte first, and for RGBA
// the transparency byte (255 minus alpha). A pixel that is not fully opaque
// keeps only its transparency; its value in the pixel plane is 0.
//
// Several kernels do the same work with the instruction sets a CPU may have;
// one is chosen once, at first use, from what the CPU reports. Each kernel
// accepts any alignment and any count from 0, and reads and writes nothing
// outside the given ranges.
//
// This header holds declarations only: the vector kernels are compiled for
// instruction sets the rest of the library must not assume, and an inline
// function defined here could be instantiated in one of their files and
// then chosen by the linker for every caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The vector kernels this build has.
#if defined(__x86_64__)
#define ZUVO_PIXELS_X86 1
#endif
#if (defined(__arm__) || defined(__aarch64__)) && defined(__BYTE_ORDER__) &&                       \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZUVO_PIXELS_NEON 1
#endif

namespace zuvo::pixels {

// In rising order of preference on every architecture. A kernel forced by
// name is a ceiling: the best one the CPU runs at or below it is taken.
enum class kernel_id : uint8_t { reference, portable, sse2, ssse3, avx2, avx512vbmi, neon };

using rgb_function = void (*)(const uint8_t *source, uint8_t *pixel, size_t count);
// alpha may be null: the block has no alpha plane.
using rgba_function = void (*)(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);

struct kernel {
    kernel_id id;
    const char *name;
    rgb_function rgb;
    rgba_function rgba;
};

// The environment variable that forces a kernel, for tests, for
// measurements and for reports of a wrong picture: its value is a kernel's
// name, taken as a ceiling as above.
inline constexpr const char k_force_variable[] = "ZUVO_PIXEL_KERNEL";

// Every kernel of this build, lowest first.
std::span<const kernel> compiled_kernels();

// Bit 1 << id for every kernel this CPU can run.
uint32_t cpu_kernels();

// The best kernel of this build among those in supported, at most the one
// named by forced. A null, empty or unknown name forces nothing; the
// reference kernel is always taken as supported.
const kernel &choose_kernel(uint32_t supported, const char *forced);

// The kernel of this process: chosen at the first call from the CPU and the
// environment, the same one afterwards.
const kernel &active_kernel();

// The per-pixel rule. The group kernels convert their tails with it.
void reference_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void reference_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);

// Groups of pixels in general-purpose registers, for the vectoriser where
// the baseline has vectors and as plain word arithmetic where it has none.
void portable_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void portable_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);

#if defined(ZUVO_PIXELS_X86)
void sse2_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void sse2_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);
void ssse3_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void ssse3_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);
void avx2_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void avx2_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);
void avx512vbmi_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void avx512vbmi_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);
#endif

#if defined(ZUVO_PIXELS_NEON)
void neon_rgb(const uint8_t *source, uint8_t *pixel, size_t count);
void neon_rgba(const uint8_t *source, uint8_t *pixel, uint8_t *alpha, size_t count);
#endif

} // namespace zuvo::pixels

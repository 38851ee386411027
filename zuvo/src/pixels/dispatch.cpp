// Which kernel converts: chosen once per process from what the CPU reports,
// lowered on request through the environment.
#include "pixels.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(ZUVO_PIXELS_X86)
#include <cpuid.h>
#elif defined(ZUVO_PIXELS_NEON) && defined(__arm__)
#include <sys/auxv.h>
#endif

namespace zuvo::pixels {

namespace {

constexpr kernel k_kernels[] = {
    {kernel_id::reference, "reference", reference_rgb, reference_rgba},
    {kernel_id::portable, "portable", portable_rgb, portable_rgba},
#if defined(ZUVO_PIXELS_X86)
    {kernel_id::sse2, "sse2", sse2_rgb, sse2_rgba},
    {kernel_id::ssse3, "ssse3", ssse3_rgb, ssse3_rgba},
    {kernel_id::avx2, "avx2", avx2_rgb, avx2_rgba},
    {kernel_id::avx512vbmi, "avx512vbmi", avx512vbmi_rgb, avx512vbmi_rgba},
#endif
#if defined(ZUVO_PIXELS_NEON)
    {kernel_id::neon, "neon", neon_rgb, neon_rgba},
#endif
};

constexpr uint32_t bit(kernel_id id) { return 1u << static_cast<unsigned>(id); }

constexpr uint32_t k_always = bit(kernel_id::reference) | bit(kernel_id::portable);

#if defined(ZUVO_PIXELS_X86)
// The instruction set of the CPU from cpuid, without the compiler's run-time
// library: its CPU model data lives in libgcc, which a library needing only
// libc cannot take. The wide kernels also need the system to save their
// registers on a switch, which xgetbv reports: the SSE and AVX state for
// AVX2, and the mask registers and all 32 of 512 bits for AVX-512.
uint32_t x86_kernels()
{
    uint32_t kernels = k_always | bit(kernel_id::sse2);
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return kernels;
    if ((ecx & bit_SSSE3) != 0)
        kernels |= bit(kernel_id::ssse3);
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
        return kernels;
    unsigned saved_low, saved_high;
    __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    constexpr unsigned k_avx_state = 0x06, k_avx512_state = 0xE0;
    if ((saved_low & k_avx_state) != k_avx_state ||
        __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return kernels;
    if ((ebx & bit_AVX2) != 0)
        kernels |= bit(kernel_id::avx2);
    constexpr unsigned k_avx512_parts = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    if ((saved_low & k_avx512_state) == k_avx512_state &&
        (ebx & k_avx512_parts) == k_avx512_parts && (ecx & bit_AVX512VBMI) != 0)
        kernels |= bit(kernel_id::avx512vbmi);
    return kernels;
}
#endif

// Stays null until the first conversion; racing first calls choose alike.
std::atomic<const kernel *> g_active{nullptr};

} // namespace

std::span<const kernel> compiled_kernels() { return k_kernels; }

uint32_t cpu_kernels()
{
#if defined(ZUVO_PIXELS_X86)
    return x86_kernels();
#elif defined(ZUVO_PIXELS_NEON) && defined(__arm__)
    // A 32-bit ARM CPU may lack NEON; the kernel says whether it has it.
    return k_always | ((getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0 ? bit(kernel_id::neon) : 0);
#elif defined(ZUVO_PIXELS_NEON)
    return k_always | bit(kernel_id::neon);
#else
    return k_always;
#endif
}

const kernel &choose_kernel(uint32_t supported, const char *forced)
{
    size_t ceiling = std::size(k_kernels) - 1;
    if (forced != nullptr) {
        for (size_t i = 0; i < std::size(k_kernels); ++i)
            if (std::strcmp(k_kernels[i].name, forced) == 0)
                ceiling = i;
    }
    supported |= bit(kernel_id::reference);
    for (size_t i = ceiling + 1; i-- > 0;)
        if ((supported & bit(k_kernels[i].id)) != 0)
            return k_kernels[i];
    return k_kernels[0];
}

const kernel &active_kernel()
{
    const kernel *chosen = g_active.load(std::memory_order_acquire);
    if (chosen == nullptr) {
        chosen = &choose_kernel(cpu_kernels(), std::getenv(k_force_variable));
        g_active.store(chosen, std::memory_order_release);
    }
    return *chosen;
}

} // namespace zuvo::pixels

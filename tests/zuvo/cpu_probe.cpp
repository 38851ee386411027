// Instructions executed on purpose, to learn what the CPU runs without
// asking it: each probe uses one instruction of its set on values the
// compiler cannot see through, and faults where the set is missing.
#include "cpu_probe.hpp"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__arm__) || defined(__aarch64__)
#if defined(__arm__)
#pragma GCC target("fpu=neon")
#endif
#include <arm_neon.h>
#endif

namespace {

volatile uint8_t g_input[32] = {1, 2, 3};
volatile uint8_t g_output;

} // namespace

#if defined(__x86_64__)

__attribute__((target("ssse3"))) void probe_ssse3()
{
    __m128i v = _mm_set1_epi8(static_cast<char>(g_input[0]));
    __asm__ volatile("" : "+x"(v));
    g_output = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(v, v)));
}

__attribute__((target("avx2"))) void probe_avx2()
{
    __m256i v = _mm256_set1_epi8(static_cast<char>(g_input[0]));
    __asm__ volatile("" : "+x"(v));
    g_output = static_cast<uint8_t>(_mm256_cvtsi256_si32(_mm256_shuffle_epi8(v, v)));
}

// The kernel's own instructions: a two-register byte permutation, a
// masked load and a compare into a mask, which need VBMI and BW.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void probe_avx512vbmi()
{
    __m512i v = _mm512_maskz_loadu_epi8(0x7, const_cast<const uint8_t *>(g_input));
    __asm__ volatile("" : "+v"(v));
    const __m512i permuted = _mm512_permutex2var_epi8(v, v, v);
    const __mmask64 ones = _mm512_cmpeq_epi8_mask(permuted, _mm512_set1_epi8(1));
    g_output = static_cast<uint8_t>(ones);
}

#elif defined(__arm__) || defined(__aarch64__)

void probe_neon()
{
    uint8x16_t v = vdupq_n_u8(g_input[0]);
    __asm__ volatile("" : "+w"(v));
    uint8_t sum[16];
    vst1q_u8(sum, vaddq_u8(v, v));
    g_output = sum[0];
}

#endif

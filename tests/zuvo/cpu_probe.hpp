// Probes of the instruction sets the pixel kernels use; each one ends its
// process with SIGILL on a CPU without the set.
#pragma once

#if defined(__x86_64__)
void probe_ssse3();
void probe_avx2();
void probe_avx512vbmi();
#elif defined(__arm__) || defined(__aarch64__)
void probe_neon();
#endif

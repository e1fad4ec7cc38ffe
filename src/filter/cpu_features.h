// Which architecture this is, and what the processor and the operating
// system together support.
#pragma once

// The one definition of the architecture for the C++ code.
#if defined(__x86_64__) || defined(_M_X64)
#define FIRBENCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define FIRBENCH_AARCH64 1
#endif

namespace firbench {

// A feature counts only where the instructions exist and the operating
// system saves the registers they use.
struct CpuFeatures {
    bool sse2 = false;
    bool avx = false;      // AVX instructions, and the OS saves the YMM state
    bool avx2 = false;     // AVX2 as well
    bool avx512f = false;  // AVX-512F as well, and the OS saves the ZMM and mask state
    bool neon = false;
};

// CPUID and XGETBV on x86-64; what the architecture guarantees elsewhere.
CpuFeatures detectCpuFeatures();

}  // namespace firbench

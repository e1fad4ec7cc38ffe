// Which architecture this is, and what the processor and the operating
// system together support.
#pragma once

// The one definition of the architecture for the C++ code.
#if defined(__x86_64__) || defined(_M_X64)
#define FIRBENCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define FIRBENCH_AARCH64 1
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define FIRBENCH_PPC64LE 1
#elif defined(__s390x__)
#define FIRBENCH_S390X 1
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
    bool vsx = false;  // POWER vector-scalar instructions
    bool vx = false;   // the IBM Z vector facility (z13 and later), and the OS saves its registers
};

// CPUID and XGETBV on x86-64, the kernel's hardware capabilities on IBM Z;
// what the architecture guarantees elsewhere.
CpuFeatures detectCpuFeatures();

}  // namespace firbench

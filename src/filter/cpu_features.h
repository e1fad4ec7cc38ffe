// Which architecture this is, and what the processor and the operating
// system together support.
#pragma once

// The one definition of the architecture for the C++ code, from the
// compiler's own macros. CMake passes its own decision in as FIRBENCH_ARCH,
// the name of the macro below it expects: the two must agree.
#if defined(__x86_64__) || defined(_M_X64)
#define FIRBENCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define FIRBENCH_AARCH64 1
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
#define FIRBENCH_ARMHF 1
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define FIRBENCH_PPC64LE 1
#elif defined(__s390x__)
#define FIRBENCH_S390X 1
#elif defined(__riscv) && __riscv_xlen == 64
#define FIRBENCH_RISCV64 1
#elif defined(__i386__) || defined(_M_IX86)
#define FIRBENCH_I686 1
#else
#define FIRBENCH_OTHER_ARCH 1
#endif

#if !defined(FIRBENCH_ARCH)
#error "FIRBENCH_ARCH is not defined: build with CMake, which passes the architecture it configured"
#elif !FIRBENCH_ARCH
// CMake's FIRBENCH_ARCH comes from CMAKE_SYSTEM_PROCESSOR: see the toolchain file.
#error "CMake configured another architecture (FIRBENCH_ARCH) than the compiler targets"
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

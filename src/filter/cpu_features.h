// Which architecture this is, and what the processor and the operating
// system together support.
#pragma once

// The one definition of the architecture for the C++ code.
#if defined(__x86_64__) || defined(_M_X64)
#define FIRBENCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define FIRBENCH_AARCH64 1
#endif

#include <cstdint>

namespace firbench {

// A feature counts only where the instructions exist and the operating
// system saves the registers they use.
struct CpuFeatures {
    bool sse2 = false;
    bool avx = false;  // AVX instructions, and the OS saves the YMM state
    // AVX2 as well. No kernel needs it alone, but -mavx512f lets the compiler
    // use AVX2 instructions in the avx512 kernel's file, so avx512f counts
    // only with it.
    bool avx2 = false;
    bool avx512f = false;  // AVX-512F as well, and the OS saves the ZMM and mask state
    bool neon = false;
};

// What the x86-64 decision reads: CPUID and XGETBV.
struct X86Readings {
    unsigned maxLeaf;    // CPUID leaf 0, EAX: the highest standard leaf
    unsigned leaf1Ecx;   // CPUID leaf 1, ECX: bit 27 OSXSAVE, bit 28 AVX
    unsigned leaf7Ebx;   // CPUID leaf 7 subleaf 0, EBX: bit 5 AVX2, bit 16 AVX-512F; read only from maxLeaf 7 on
    std::uint64_t xcr0;  // XGETBV 0: the register state the OS saves; read only with OSXSAVE
};

// The x86-64 features those readings allow: AVX with OSXSAVE, the AVX bit
// and both the SSE and the AVX state saved (XCR0 bits 1 and 2); AVX2 with
// leaf 7 as well; AVX-512F with AVX2 and the opmask, upper ZMM and ZMM16-31
// states saved (bits 5 to 7) as well. A pure function: the same on any
// machine, and defined on every architecture.
CpuFeatures x86Features(const X86Readings& readings);

// CPUID and XGETBV on x86-64; what the architecture guarantees elsewhere.
CpuFeatures detectCpuFeatures();

}  // namespace firbench

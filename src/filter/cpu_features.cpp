#include "cpu_features.h"

#include <cstdint>

#if defined(FIRBENCH_X86_64)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif
#if defined(FIRBENCH_S390X)
#include <sys/auxv.h>
#endif

namespace firbench {

namespace {

#if defined(FIRBENCH_X86_64)
void cpuid(unsigned leaf, unsigned subleaf, unsigned (&regs)[4]) {
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(r[i]);
#else
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

// The register state the operating system saves on a context switch (XCR0).
std::uint64_t osSavedState() {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
#endif
}
#endif

}  // namespace

CpuFeatures detectCpuFeatures() {
    CpuFeatures features;
#if defined(FIRBENCH_X86_64)
    features.sse2 = true;  // part of x86-64
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    cpuid(1, 0, r);
    const bool osxsave = (r[2] >> 27) & 1;
    const bool avx = (r[2] >> 28) & 1;
    if (!osxsave || !avx) return features;
    const std::uint64_t xcr0 = osSavedState();
    constexpr std::uint64_t ymmState = 0x6;   // SSE and AVX registers
    constexpr std::uint64_t zmmState = 0xE0;  // opmask, upper ZMM halves, ZMM16-31
    features.avx = (xcr0 & ymmState) == ymmState;
    if (!features.avx || maxLeaf < 7) return features;
    cpuid(7, 0, r);
    const bool avx2 = (r[1] >> 5) & 1;
    const bool avx512f = (r[1] >> 16) & 1;
    features.avx2 = avx2;
    features.avx512f = avx2 && avx512f && (xcr0 & zmmState) == zmmState;
#endif
#if defined(FIRBENCH_AARCH64)
    features.neon = true;  // part of AArch64
#endif
#if defined(FIRBENCH_PPC64LE)
    features.vsx = true;  // part of POWER8, the first little-endian POWER
#endif
#if defined(FIRBENCH_S390X)
    // Set only where the processor has the facility and the kernel saves
    // its registers.
    features.vx = (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0;
#endif
    return features;
}

}  // namespace firbench

// The feature detection: on x86-64 the CPUID and XCR0 (XGETBV) readings and
// their decoding by x86Features, a pure function of them; on AArch64 and
// ppc64el the architecture's baseline; on s390x the vector facility from
// getauxval(AT_HWCAP); on riscv64 the vector extension from the same, and
// its register length, decoded by riscvFeatures. And the one reader of the
// x86-64 processor's identity, which the harness records and looks up in
// its table of known cores.
#include "cpu_features.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(FIRBENCH_X86_64)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif
#if defined(FIRBENCH_S390X) || defined(FIRBENCH_RISCV64)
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

// The vector extension's bit of Linux's AT_HWCAP on RISC-V, a letter's place
// in the alphabet.
constexpr bool hwcapHasV(std::uint64_t hwcap) { return (hwcap >> ('V' - 'A')) & 1; }

}  // namespace

CpuFeatures x86Features(const X86Readings& readings) {
    CpuFeatures features;
    features.sse2 = true;  // part of x86-64
    const bool osxsave = (readings.leaf1Ecx >> 27) & 1;
    const bool avx = (readings.leaf1Ecx >> 28) & 1;
    if (!osxsave || !avx) return features;
    constexpr std::uint64_t ymmState = 0x6;   // SSE and AVX registers
    constexpr std::uint64_t zmmState = 0xE0;  // opmask, upper ZMM halves, ZMM16-31
    features.avx = (readings.xcr0 & ymmState) == ymmState;
    if (!features.avx || readings.maxLeaf < 7) return features;
    const bool avx2 = (readings.leaf7Ebx >> 5) & 1;
    const bool avx512f = (readings.leaf7Ebx >> 16) & 1;
    features.avx2 = avx2;
    features.avx512f = avx2 && avx512f && (readings.xcr0 & zmmState) == zmmState;
    features.avx512vl = features.avx512f && ((readings.leaf7Ebx >> 31) & 1);
    return features;
}

CpuFeatures riscvFeatures(const RiscvReadings& readings) {
    CpuFeatures features;
    features.rvv = hwcapHasV(readings.hwcap) && readings.vlenb >= 16;
    features.rvvVectorBytes = features.rvv ? readings.vlenb : 0;
    return features;
}

CpuFeatures detectCpuFeatures() {
    CpuFeatures features;
#if defined(FIRBENCH_X86_64)
    X86Readings readings{};
    unsigned r[4];
    cpuid(0, 0, r);
    readings.maxLeaf = r[0];
    cpuid(1, 0, r);
    readings.leaf1Ecx = r[2];
    if (readings.maxLeaf >= 7) {
        cpuid(7, 0, r);
        readings.leaf7Ebx = r[1];
    }
    // XGETBV faults where the OS has not enabled it.
    if ((readings.leaf1Ecx >> 27) & 1) readings.xcr0 = osSavedState();
    features = x86Features(readings);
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
#if defined(FIRBENCH_RISCV64)
    // Linux sets V only where the processor has the extension and this
    // process may use it (the kernel then enables the vector state on its
    // first use); vlenb, CSR 0xc22, can be read only there. By number: the
    // file is built for rv64gc, whose assembler need not know the name.
    RiscvReadings readings{getauxval(AT_HWCAP), 0};
    if (hwcapHasV(readings.hwcap)) {
        unsigned long vlenb = 0;
        __asm__ volatile("csrr %0, 0xc22" : "=r"(vlenb));
        readings.vlenb = static_cast<int>(vlenb);
    }
    features = riscvFeatures(readings);
#endif
    return features;
}

std::string featureNames(const CpuFeatures& features) {
    struct Named {
        bool CpuFeatures::*has;
        const char* name;
    };
    static constexpr Named all[] = {{&CpuFeatures::sse2, "sse2"},
                                    {&CpuFeatures::avx, "avx"},
                                    {&CpuFeatures::avx2, "avx2"},
                                    {&CpuFeatures::avx512f, "avx512f"},
                                    {&CpuFeatures::avx512vl, "avx512vl"},
                                    {&CpuFeatures::neon, "neon"},
                                    {&CpuFeatures::vsx, "vsx"},
                                    {&CpuFeatures::vx, "vx"},
                                    {&CpuFeatures::rvv, "rvv"}};
    std::string names;
    for (const Named& feature : all) {
        if (!(features.*feature.has)) continue;
        if (!names.empty()) names += " ";
        names += feature.name;
    }
    return names.empty() ? "none" : names;
}

X86Signature x86Signature(unsigned leaf1Eax) {
    const unsigned baseFamily = (leaf1Eax >> 8) & 0xf, baseModel = (leaf1Eax >> 4) & 0xf;
    X86Signature signature;
    signature.family = baseFamily == 0xf ? baseFamily + ((leaf1Eax >> 20) & 0xff) : baseFamily;
    signature.model = baseFamily == 0x6 || baseFamily == 0xf ? baseModel + (((leaf1Eax >> 16) & 0xf) << 4) : baseModel;
    signature.stepping = leaf1Eax & 0xf;
    return signature;
}

X86Identity x86Identity() {
    X86Identity id;
#if defined(FIRBENCH_X86_64)
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    char vendor[12];
    std::memcpy(vendor, &r[1], 4);  // EBX, EDX, ECX
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    id.vendor.assign(vendor, sizeof vendor);
    if (maxLeaf >= 1) {
        cpuid(1, 0, r);
        id.signature = x86Signature(r[0]);
    }
    cpuid(0x80000000u, 0, r);
    if (r[0] >= 0x80000004u) {
        char brand[48];
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            cpuid(0x80000002u + leaf, 0, r);
            std::memcpy(brand + 16 * leaf, r, 16);
        }
        std::string name(brand, std::find(brand, brand + sizeof brand, '\0'));
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        id.brand = name;
    }
#endif
    return id;
}

}  // namespace firbench

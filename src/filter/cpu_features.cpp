// The feature detection: on x86-64 the CPUID and XCR0 (XGETBV) readings and
// their decoding by x86Features, a pure function of them; on ppc64el the
// architecture's baseline; on s390x the vector facility from
// getauxval(AT_HWCAP); on AArch64 SVE and on riscv64 the vector extension
// from the same, and their register length, decoded by aarch64Features and
// riscvFeatures. Each reader takes the processor's answers as arguments
// (readX86, readAarch64, readRiscv), and detectCpuFeatures hands it the
// real ones. And the one reader of the x86-64 processor's identity, which
// the harness records and looks up in its table of known cores.
#include "cpu_features.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#if defined(FIRBENCH_X86_64)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif
#if defined(FIRBENCH_S390X) || defined(FIRBENCH_RISCV64) || (defined(FIRBENCH_AARCH64) && defined(__linux__))
#include <sys/auxv.h>
#endif

namespace firbench {

namespace {

#if defined(FIRBENCH_X86_64)
CpuidRegisters cpuid(unsigned leaf, unsigned subleaf) {
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]),
            static_cast<unsigned>(r[3])};
#else
    CpuidRegisters r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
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

// SVE's bit of Linux's AT_HWCAP on AArch64 (HWCAP_SVE).
constexpr bool hwcapHasSve(std::uint64_t hwcap) { return (hwcap >> 22) & 1; }

}  // namespace

X86Readings readX86(const Cpuid& cpuid, const Xgetbv& xgetbv) {
    X86Readings readings{};
    readings.maxLeaf = cpuid(0, 0).eax;
    readings.leaf1Ecx = cpuid(1, 0).ecx;
    if (readings.maxLeaf >= 7) readings.leaf7Ebx = cpuid(7, 0).ebx;
    if ((readings.leaf1Ecx >> 27) & 1) readings.xcr0 = xgetbv();
    return readings;
}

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

RiscvReadings readRiscv(std::uint64_t hwcap, const std::function<int()>& vlenb) {
    return {hwcap, hwcapHasV(hwcap) ? vlenb() : 0};
}

CpuFeatures aarch64Features(const Aarch64Readings& readings) {
    CpuFeatures features;
    features.neon = true;  // part of AArch64
    features.sve = hwcapHasSve(readings.hwcap) && readings.sveVectorBytes >= 16;
    features.sveVectorBytes = features.sve ? readings.sveVectorBytes : 0;
    return features;
}

Aarch64Readings readAarch64(std::uint64_t hwcap, const std::function<int()>& sveVectorBytes) {
    return {hwcap, hwcapHasSve(hwcap) ? sveVectorBytes() : 0};
}

CpuFeatures detectCpuFeatures() {
    CpuFeatures features;
#if defined(FIRBENCH_X86_64)
    features = x86Features(readX86(cpuid, osSavedState));
#endif
#if defined(FIRBENCH_AARCH64) && defined(__linux__)
    // Linux sets HWCAP_SVE only where the processor has SVE and the kernel
    // saves its registers. The file is built for plain armv8-a: its one SVE
    // instruction, RDVL #1 (bytes per vector register), is named to the
    // assembler here, and runs only where the bit is set.
    features = aarch64Features(readAarch64(getauxval(AT_HWCAP), [] {
        long bytes = 0;
        __asm__ volatile(".arch_extension sve\n\trdvl %0, #1" : "=r"(bytes));
        return static_cast<int>(bytes);
    }));
#elif defined(FIRBENCH_AARCH64)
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
    features = riscvFeatures(readRiscv(getauxval(AT_HWCAP), [] {
        unsigned long vlenb = 0;
        __asm__ volatile("csrr %0, 0xc22" : "=r"(vlenb));
        return static_cast<int>(vlenb);
    }));
#endif
    return features;
}

std::string featureNames(const CpuFeatures& features) {
    struct Named {
        bool CpuFeatures::*has;
        const char* name;
    };
    static constexpr Named all[] = {
        {&CpuFeatures::sse2, "sse2"},       {&CpuFeatures::avx, "avx"},           {&CpuFeatures::avx2, "avx2"},
        {&CpuFeatures::avx512f, "avx512f"}, {&CpuFeatures::avx512vl, "avx512vl"}, {&CpuFeatures::neon, "neon"},
        {&CpuFeatures::sve, "sve"},         {&CpuFeatures::vsx, "vsx"},           {&CpuFeatures::vx, "vx"},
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

// CPUID's text (the vendor, the brand) is the bytes of its registers as an
// x86 processor stores them, the lowest first; spelled out here so that the
// decoding reads alike on a host of either byte order (its tests run on all).
static void appendRegisterText(std::string& text, unsigned word) {
    for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((word >> shift) & 0xff);
}

X86Identity x86Identity(const Cpuid& cpuid) {
    X86Identity id;
    const CpuidRegisters leaf0 = cpuid(0, 0);
    for (const unsigned word : {leaf0.ebx, leaf0.edx, leaf0.ecx}) appendRegisterText(id.vendor, word);
    if (leaf0.eax >= 1) id.signature = x86Signature(cpuid(1, 0).eax);
    if (cpuid(0x80000000u, 0).eax >= 0x80000004u) {
        std::string brand;
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            const CpuidRegisters r = cpuid(0x80000002u + leaf, 0);
            for (const unsigned word : {r.eax, r.ebx, r.ecx, r.edx}) appendRegisterText(brand, word);
        }
        std::string name(brand.begin(), std::find(brand.begin(), brand.end(), '\0'));
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        id.brand = name;
    }
    return id;
}

X86Identity x86Identity() {
#if defined(FIRBENCH_X86_64)
    return x86Identity(cpuid);
#else
    return {};
#endif
}

}  // namespace firbench

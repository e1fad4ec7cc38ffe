// What the processor and the operating system support: the decoding of the
// CPUID and XCR0 readings and of AArch64's and RISC-V's hardware
// capabilities, the readers that take them from the processor's answers
// (a table here), and the detection against the compiler runtime; the
// processor's identity as CPUID gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "filter/cpu_features.h"

namespace firbench {
namespace {

// Each case changes one reading of a machine with everything: the OS
// must save every register state a feature uses, and leaf 7 counts only
// where CPUID has it.
TEST(Kernels, X86FeaturesFollowCpuidAndTheSavedRegisterState) {
    constexpr unsigned osxsave = 1u << 27, avxBit = 1u << 28, avx2Bit = 1u << 5, avx512fBit = 1u << 16,
                       avx512vlBit = 1u << 31;
    constexpr X86Readings all{7, osxsave | avxBit, avx2Bit | avx512fBit | avx512vlBit, 0xE7};
    const auto with = [&](auto change) {
        X86Readings readings = all;
        change(readings);
        return readings;
    };
    struct Case {
        const char* name;
        X86Readings readings;
        bool avx, avx2, avx512f, avx512vl;
    };
    const Case cases[] = {
        {"everything", all, true, true, true, true},
        {"no OSXSAVE", with([](X86Readings& r) { r.leaf1Ecx = avxBit; }), false, false, false, false},
        {"no AVX", with([](X86Readings& r) { r.leaf1Ecx = osxsave; }), false, false, false, false},
        {"OS saves SSE state only", with([](X86Readings& r) { r.xcr0 = 0xE3; }), false, false, false, false},
        {"OS saves AVX state only", with([](X86Readings& r) { r.xcr0 = 0xE5; }), false, false, false, false},
        {"OS saves no ZMM state", with([](X86Readings& r) { r.xcr0 = 0x07; }), true, true, false, false},
        {"OS saves no opmask state", with([](X86Readings& r) { r.xcr0 = 0xC7; }), true, true, false, false},
        {"OS saves no upper ZMM halves", with([](X86Readings& r) { r.xcr0 = 0xA7; }), true, true, false, false},
        {"OS saves no ZMM16-31", with([](X86Readings& r) { r.xcr0 = 0x67; }), true, true, false, false},
        {"CPUID stops at leaf 6", with([](X86Readings& r) { r.maxLeaf = 6; }), true, false, false, false},
        {"CPUID goes on past leaf 7", with([](X86Readings& r) { r.maxLeaf = 0x20; }), true, true, true, true},
        {"no AVX2", with([](X86Readings& r) { r.leaf7Ebx = avx512fBit; }), true, false, false, false},
        {"no AVX-512F", with([](X86Readings& r) { r.leaf7Ebx = avx2Bit | avx512vlBit; }), true, true, false, false},
        {"no AVX-512VL", with([](X86Readings& r) { r.leaf7Ebx = avx2Bit | avx512fBit; }), true, true, true, false},
        {"other bits only",
         {7, ~(osxsave | avxBit), ~(avx2Bit | avx512fBit | avx512vlBit), ~std::uint64_t{0xE6}},
         false,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CpuFeatures features = x86Features(c.readings);
        EXPECT_TRUE(features.sse2);
        EXPECT_EQ(features.avx, c.avx);
        EXPECT_EQ(features.avx2, c.avx2);
        EXPECT_EQ(features.avx512f, c.avx512f);
        EXPECT_EQ(features.avx512vl, c.avx512vl);
        EXPECT_FALSE(features.neon);
    }
}

// Real processors' leaf 1 EAX, and made-up ones whose extended fields must
// not count: the extended model belongs to base families 6 and 15 alone, the
// extended family to 15 alone.
TEST(Kernels, X86SignatureComposesFamilyAndModelAsTheManualsDo) {
    struct Case {
        const char* name;
        unsigned eax;
        X86Signature expected;
    };
    const Case cases[] = {
        {"Zen 5 EPYC", 0x00B00F21, {26, 2, 1}},
        {"Zen 4 EPYC", 0x00A10F11, {25, 17, 1}},
        {"Zen EPYC", 0x00800F12, {23, 1, 2}},
        {"Skylake-SP Xeon", 0x00050654, {6, 85, 4}},
        {"Pentium 4", 0x00000F29, {15, 2, 9}},
        {"family 5 with extended model bits", 0x00010543, {5, 4, 3}},
        {"family 6 with extended family bits", 0x0FF006A0, {6, 10, 0}},
        {"family 15, every extended bit", 0x0FFF0FFF, {15 + 255, 255, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const X86Signature signature = x86Signature(c.eax);
        EXPECT_EQ(signature.family, c.expected.family);
        EXPECT_EQ(signature.model, c.expected.model);
        EXPECT_EQ(signature.stepping, c.expected.stepping);
    }
}

TEST(Kernels, FeatureNamesListEachFeatureOnceInOneOrder) {
    CpuFeatures none, some, all;
    some.avx512f = some.sse2 = true;
    all.sse2 = all.avx = all.avx2 = all.avx512f = all.avx512vl = all.neon = all.sve = all.vsx = all.vx = all.rvv = true;
    EXPECT_EQ(featureNames(none), "none");
    EXPECT_EQ(featureNames(some), "sse2 avx512f");
    EXPECT_EQ(featureNames(all), "sse2 avx avx2 avx512f avx512vl neon sve vsx vx rvv");
}

// The vector extension counts where the OS reports it and its registers
// hold at least two doubles; only then is their length kept.
TEST(Kernels, RiscvFeaturesFollowTheHardwareCapabilitiesAndTheVectorLength) {
    constexpr std::uint64_t v = std::uint64_t{1} << ('V' - 'A');
    constexpr std::uint64_t rv64gc = 0x112d;  // I, M, A, F, D, C
    struct Case {
        const char* name;
        RiscvReadings readings;
        bool rvv;
        int vectorBytes;
    };
    const Case cases[] = {
        {"V, 128-bit registers", {rv64gc | v, 16}, true, 16},
        {"V, 256-bit registers", {rv64gc | v, 32}, true, 32},
        {"V, 65536-bit registers", {rv64gc | v, 8192}, true, 8192},
        {"V alone", {v, 64}, true, 64},
        {"no V", {rv64gc, 0}, false, 0},
        {"no V, a length read anyway", {rv64gc, 32}, false, 0},
        {"V, 64-bit registers (below the extension's minimum)", {rv64gc | v, 8}, false, 0},
        {"every bit but V", {~v, 32}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CpuFeatures features = riscvFeatures(c.readings);
        EXPECT_EQ(features.rvv, c.rvv);
        EXPECT_EQ(features.rvvVectorBytes, c.vectorBytes);
        EXPECT_FALSE(features.sse2 || features.neon || features.vsx || features.vx);
    }
}

// SVE counts where the OS reports it and its registers hold at least two
// doubles; only then is their length kept. NEON is part of AArch64.
TEST(Kernels, Aarch64FeaturesFollowTheHardwareCapabilitiesAndTheVectorLength) {
    constexpr std::uint64_t sve = std::uint64_t{1} << 22;  // HWCAP_SVE
    constexpr std::uint64_t neoverseN1 = 0x1fff;           // FP, ASIMD, ..., ATOMICS, FPHP, ASIMDHP, CPUID
    struct Case {
        const char* name;
        Aarch64Readings readings;
        bool sve;
        int vectorBytes;
    };
    const Case cases[] = {
        {"SVE, 128-bit registers", {neoverseN1 | sve, 16}, true, 16},
        {"SVE, 256-bit registers", {neoverseN1 | sve, 32}, true, 32},
        {"SVE, 384-bit registers", {neoverseN1 | sve, 48}, true, 48},
        {"SVE, 2048-bit registers", {neoverseN1 | sve, 256}, true, 256},
        {"SVE alone", {sve, 64}, true, 64},
        {"no SVE", {neoverseN1, 0}, false, 0},
        {"no SVE, a length read anyway", {neoverseN1, 32}, false, 0},
        {"SVE, 64-bit registers (below the architecture's minimum)", {neoverseN1 | sve, 8}, false, 0},
        {"every bit but SVE", {~sve, 32}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CpuFeatures features = aarch64Features(c.readings);
        EXPECT_TRUE(features.neon);
        EXPECT_EQ(features.sve, c.sve);
        EXPECT_EQ(features.sveVectorBytes, c.vectorBytes);
        EXPECT_FALSE(features.sse2 || features.vsx || features.vx || features.rvv);
    }
}

// The AArch64 and RISC-V readers ask for the vector length where the
// hardware capabilities name the extension, and only there: elsewhere the
// instruction that reads it is undefined.
TEST(Kernels, VectorLengthIsReadOnlyWhereTheHardwareCapabilitiesNameTheExtension) {
    constexpr std::uint64_t sve = std::uint64_t{1} << 22, v = std::uint64_t{1} << ('V' - 'A');
    struct Case {
        const char* name;
        std::uint64_t hwcap;
        bool aarch64Reads, riscvReads;
    };
    const Case cases[] = {
        {"neither", 0x1fff & ~sve & ~v, false, false},
        {"HWCAP_SVE", sve, true, false},
        {"V", v, false, true},
        {"both bits", sve | v, true, true},
        {"every bit but either", ~(sve | v), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        const Aarch64Readings arm = readAarch64(c.hwcap, [&] { return ++reads, 32; });
        EXPECT_EQ(reads, c.aarch64Reads ? 1 : 0);
        EXPECT_EQ(arm.hwcap, c.hwcap);
        EXPECT_EQ(arm.sveVectorBytes, c.aarch64Reads ? 32 : 0);
        reads = 0;
        const RiscvReadings riscv = readRiscv(c.hwcap, [&] { return ++reads, 64; });
        EXPECT_EQ(reads, c.riscvReads ? 1 : 0);
        EXPECT_EQ(riscv.hwcap, c.hwcap);
        EXPECT_EQ(riscv.vlenb, c.riscvReads ? 64 : 0);
    }
}

// A processor as a table of CPUID leaves (subleaf 0): a leaf it lacks
// answers zeros. It records which leaves were asked for.
struct CpuidTable {
    std::map<unsigned, CpuidRegisters> leaves;
    std::set<unsigned> asked;
    Cpuid reader() {
        return [this](unsigned leaf, unsigned subleaf) {
            EXPECT_EQ(subleaf, 0u) << "leaf " << std::hex << leaf;
            asked.insert(leaf);
            const auto found = leaves.find(leaf);
            return found == leaves.end() ? CpuidRegisters{} : found->second;
        };
    }
};

// Leaf 7 is read from a maximum leaf of 7 on, XGETBV only with OSXSAVE;
// the table answers leaf 7 even where leaf 0 says it has none.
TEST(Kernels, X86ReaderAsksCpuidForTheLeavesItHasAndXgetbvWhereTheOsAllowsIt) {
    constexpr unsigned osxsave = 1u << 27, avxBit = 1u << 28, leaf7 = (1u << 5) | (1u << 16) | (1u << 31);
    struct Case {
        const char* name;
        unsigned maxLeaf, leaf1Ecx;
        bool readsLeaf7, readsXcr0;
    };
    const Case cases[] = {
        {"maximum leaf 6", 6, osxsave | avxBit, false, true},
        {"maximum leaf exactly 7", 7, osxsave | avxBit, true, true},
        {"maximum leaf 0x20", 0x20, osxsave | avxBit, true, true},
        {"no OSXSAVE", 0x20, avxBit, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuidTable table;
        table.leaves = {{0, {c.maxLeaf, 0, 0, 0}}, {1, {0, 0, c.leaf1Ecx, 0}}, {7, {0, leaf7, 0, 0}}};
        int xgetbvs = 0;
        const X86Readings readings = readX86(table.reader(), [&]() -> std::uint64_t { return ++xgetbvs, 0xE7; });
        EXPECT_EQ(readings.maxLeaf, c.maxLeaf);
        EXPECT_EQ(readings.leaf1Ecx, c.leaf1Ecx);
        EXPECT_EQ(readings.leaf7Ebx, c.readsLeaf7 ? leaf7 : 0u);
        EXPECT_EQ(table.asked.count(7), c.readsLeaf7 ? 1u : 0u);
        EXPECT_EQ(xgetbvs, c.readsXcr0 ? 1 : 0);
        EXPECT_EQ(readings.xcr0, c.readsXcr0 ? 0xE7u : 0u);
        // And so the widest kernels' features, where every state is saved.
        const CpuFeatures features = x86Features(readings);
        EXPECT_EQ(features.avx512f, c.readsLeaf7 && c.readsXcr0);
    }
}

// CPUID's three brand leaves for `brand`, padded with NULs to 48 bytes, in
// the registers' order EAX, EBX, ECX, EDX, little-endian.
void putBrand(CpuidTable& table, const std::string& brand) {
    // Four characters to a register, the first in its lowest byte, as x86 stores them.
    const auto word = [&](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const unsigned char c = at + i < brand.size() ? static_cast<unsigned char>(brand[at + i]) : 0;
            value |= unsigned{c} << (8 * i);
        }
        return value;
    };
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        const std::size_t at = 16 * leaf;
        table.leaves[0x80000002u + leaf] = {word(at), word(at + 4), word(at + 8), word(at + 12)};
    }
}

// The vendor from leaf 0, the signature from leaf 1 where leaf 0 reaches it,
// the brand from leaves 0x80000002 .. 4 in that order, where leaf
// 0x80000000 reaches the last of them, without its blanks on either side.
TEST(Kernels, X86IdentityReadsTheVendorSignatureAndBrandLeaves) {
    const std::string epyc = "AMD EPYC 9R45 96-Core Processor";  // 31 characters: two leaves and more
    const std::string fortyEight = epyc + ", every one of 48";
    struct Case {
        const char* name;
        unsigned maxLeaf, maxExtendedLeaf;
        std::string brandBytes;
        X86Identity expected;
    };
    const X86Signature zen5{26, 2, 1};
    const Case cases[] = {
        {"a brand over 15 characters", 0xd, 0x80000028u, epyc, {"AuthenticAMD", zen5, epyc}},
        {"a right-justified brand", 0xd, 0x80000028u, "          " + epyc + "  ", {"AuthenticAMD", zen5, epyc}},
        {"all 48 bytes, no NUL", 0xd, 0x80000028u, fortyEight, {"AuthenticAMD", zen5, fortyEight}},
        {"maximum extended leaf exactly 0x80000004", 0xd, 0x80000004u, epyc, {"AuthenticAMD", zen5, epyc}},
        {"maximum extended leaf 0x80000003: no brand", 0xd, 0x80000003u, epyc, {"AuthenticAMD", zen5, ""}},
        {"no extended leaves", 0xd, 0, epyc, {"AuthenticAMD", zen5, ""}},
        {"maximum leaf exactly 1", 1, 0x80000008u, epyc, {"AuthenticAMD", zen5, epyc}},
        {"maximum leaf 0: no signature", 0, 0x80000008u, epyc, {"AuthenticAMD", {}, epyc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuidTable table;
        // "AuthenticAMD" in EBX, EDX, ECX.
        table.leaves[0] = {c.maxLeaf, 0x68747541, 0x444d4163, 0x69746e65};
        table.leaves[1] = {0x00B00F21, 0, 0, 0};
        table.leaves[0x80000000u] = {c.maxExtendedLeaf, 0, 0, 0};
        putBrand(table, c.brandBytes);
        const X86Identity id = x86Identity(table.reader());
        EXPECT_EQ(id.vendor, c.expected.vendor);
        EXPECT_EQ(id.signature.family, c.expected.signature.family);
        EXPECT_EQ(id.signature.model, c.expected.signature.model);
        EXPECT_EQ(id.signature.stepping, c.expected.signature.stepping);
        EXPECT_EQ(id.brand, c.expected.brand);
        EXPECT_EQ(table.asked.count(0x80000002u), c.expected.brand.empty() ? 0u : 1u);
    }
}

#if defined(FIRBENCH_X86_64) && (defined(__GNUC__) || defined(__clang__))
#if defined(__linux__)
// The identity against the kernel's own reading of CPUID, the first
// processor's lines of /proc/cpuinfo.
TEST(Kernels, X86IdentityIsTheOneLinuxReads) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        fields[key] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    }
    if (fields.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
    const X86Identity id = x86Identity();
    EXPECT_EQ(id.vendor, fields["vendor_id"]);
    EXPECT_EQ(std::to_string(id.signature.family), fields["cpu family"]);
    EXPECT_EQ(std::to_string(id.signature.model), fields["model"]);
    EXPECT_EQ(std::to_string(id.signature.stepping), fields["stepping"]);
    EXPECT_EQ(id.brand, fields["model name"]);
}
#endif

TEST(Kernels, DetectedFeaturesAgreeWithTheCompilerRuntime) {
    // The compiler runtime checks CPUID and the OS-enabled register state too.
    __builtin_cpu_init();
    const CpuFeatures features = detectCpuFeatures();
    EXPECT_TRUE(features.sse2);
    EXPECT_EQ(features.avx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(features.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(features.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(features.avx512vl, __builtin_cpu_supports("avx512vl") != 0);
}
#endif

}  // namespace
}  // namespace firbench

// What the processor and the operating system support: the decoding of the
// CPUID and XCR0 readings and of RISC-V's hardware capabilities, and the
// detection against the compiler runtime; the processor's identity as CPUID
// gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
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
    all.sse2 = all.avx = all.avx2 = all.avx512f = all.avx512vl = all.neon = all.vsx = all.vx = all.rvv = true;
    EXPECT_EQ(featureNames(none), "none");
    EXPECT_EQ(featureNames(some), "sse2 avx512f");
    EXPECT_EQ(featureNames(all), "sse2 avx avx2 avx512f avx512vl neon vsx vx rvv");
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

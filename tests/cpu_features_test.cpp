// What the processor and the operating system support: the decoding of the
// CPUID and XCR0 readings, and the detection against the compiler runtime.
#include <gtest/gtest.h>

#include <cstdint>

#include "filter/cpu_features.h"

namespace firbench {
namespace {

// Each case changes one reading of a machine with everything: the OS
// must save every register state a feature uses, and leaf 7 counts only
// where CPUID has it.
TEST(Kernels, X86FeaturesFollowCpuidAndTheSavedRegisterState) {
    constexpr unsigned osxsave = 1u << 27, avxBit = 1u << 28, avx2Bit = 1u << 5, avx512fBit = 1u << 16;
    constexpr X86Readings all{7, osxsave | avxBit, avx2Bit | avx512fBit, 0xE7};
    const auto with = [&](auto change) {
        X86Readings readings = all;
        change(readings);
        return readings;
    };
    struct Case {
        const char* name;
        X86Readings readings;
        bool avx, avx2, avx512f;
    };
    const Case cases[] = {
        {"everything", all, true, true, true},
        {"no OSXSAVE", with([](X86Readings& r) { r.leaf1Ecx = avxBit; }), false, false, false},
        {"no AVX", with([](X86Readings& r) { r.leaf1Ecx = osxsave; }), false, false, false},
        {"OS saves SSE state only", with([](X86Readings& r) { r.xcr0 = 0xE3; }), false, false, false},
        {"OS saves AVX state only", with([](X86Readings& r) { r.xcr0 = 0xE5; }), false, false, false},
        {"OS saves no ZMM state", with([](X86Readings& r) { r.xcr0 = 0x07; }), true, true, false},
        {"OS saves no opmask state", with([](X86Readings& r) { r.xcr0 = 0xC7; }), true, true, false},
        {"OS saves no upper ZMM halves", with([](X86Readings& r) { r.xcr0 = 0xA7; }), true, true, false},
        {"OS saves no ZMM16-31", with([](X86Readings& r) { r.xcr0 = 0x67; }), true, true, false},
        {"CPUID stops at leaf 6", with([](X86Readings& r) { r.maxLeaf = 6; }), true, false, false},
        {"CPUID goes on past leaf 7", with([](X86Readings& r) { r.maxLeaf = 0x20; }), true, true, true},
        {"no AVX2", with([](X86Readings& r) { r.leaf7Ebx = avx512fBit; }), true, false, false},
        {"no AVX-512F", with([](X86Readings& r) { r.leaf7Ebx = avx2Bit; }), true, true, false},
        {"other bits only",
         {7, ~(osxsave | avxBit), ~(avx2Bit | avx512fBit), ~std::uint64_t{0xE6}},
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
        EXPECT_FALSE(features.neon);
    }
}

#if defined(FIRBENCH_X86_64) && (defined(__GNUC__) || defined(__clang__))
TEST(Kernels, DetectedFeaturesAgreeWithTheCompilerRuntime) {
    // The compiler runtime checks CPUID and the OS-enabled register state too.
    __builtin_cpu_init();
    const CpuFeatures features = detectCpuFeatures();
    EXPECT_TRUE(features.sse2);
    EXPECT_EQ(features.avx, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(features.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(features.avx512f, __builtin_cpu_supports("avx512f") != 0);
}
#endif

}  // namespace
}  // namespace firbench

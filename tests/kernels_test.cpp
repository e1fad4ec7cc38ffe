// Every group kernel against the reference kernel, bit for bit on the whole
// filter state, one test per kernel; the choice of kernel; the self-check.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

#if defined(FIRBENCH_TEST_EMULATED_AVX512)
namespace firbench::avx512_emulated {
GroupKernel filterGroups;
}
#endif
#if defined(FIRBENCH_TEST_VECTOR2)
namespace firbench::vector2 {
GroupKernel filterGroups;
}
#endif

namespace firbench {
namespace {

// A copy of the program's filter state, taken after a row of calls.
struct StateCopy {
    std::vector<double> samples, outputs;
    std::int32_t writePos, outPos;
    std::int64_t ticks, operations;
};

StateCopy captureState(const FilterStateView& state = programState()) {
    return {std::vector<double>(std::begin(state.sampleHistory), std::end(state.sampleHistory)),
            std::vector<double>(std::begin(state.outputHistory), std::end(state.outputHistory)),
            state.historyWritePos,
            state.outputPos,
            state.tickCount,
            state.operationCount};
}

// Bit for bit, with the first differing slot named.
void expectSameState(const StateCopy& expected, const StateCopy& actual) {
    EXPECT_EQ(actual.writePos, expected.writePos);
    EXPECT_EQ(actual.outPos, expected.outPos);
    EXPECT_EQ(actual.ticks, expected.ticks);
    EXPECT_EQ(actual.operations, expected.operations);
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
        ASSERT_EQ(bitsOf(actual.samples[i]), bitsOf(expected.samples[i])) << "sampleHistory[" << i << "]";
    }
    for (std::size_t i = 0; i < expected.outputs.size(); ++i) {
        ASSERT_EQ(bitsOf(actual.outputs[i]), bitsOf(expected.outputs[i])) << "outputHistory[" << i << "]";
    }
}

// Starting states a call may meet.
struct StartingState {
    const char* name;
    void (*prepare)();
};

const StartingState startingStates[] = {
    {"fresh", [] { resetFilterState(); }},
    {"both positions one tick before their wrap",
     [] {
         resetFilterState();
         advanceWith(referenceKernel(), programState(), 1000);
         historyWritePos = 0;
         outputPos = outputSize - 1;
     }},
    {"after an earlier call",
     [] {
         resetFilterState();
         advanceWith(referenceKernel(), programState(), 70'001);
     }},
    // Lanes outside their taps must leave the sums untouched, also where a
    // product with a zero coefficient is -0.0 ...
    {"finite history holding -0.0, negative and subnormal samples",
     [] {
         resetFilterState();
         historyWritePos = 1234;
         const double values[] = {-0.0, -3.5, -1e300, std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min()};
         for (int t = 1; t < historySize; ++t) {
             sampleHistory[(historyWritePos + t) & historyMask] = values[t % 5];
         }
     }},
    // ... or NaN.
    {"history holding infinity, NaN, -0.0 and negative samples",
     [] {
         resetFilterState();
         historyWritePos = 1234;
         const double values[] = {-0.0, -3.5, std::numeric_limits<double>::infinity(), -1e300,
                                  std::numeric_limits<double>::denorm_min()};
         for (int t = 1; t < historySize; ++t) {
             sampleHistory[(historyWritePos + t) & historyMask] = values[t % 5];
         }
         // One NaN in reach of the taps, far from the infinity of the same window.
         sampleHistory[(historyWritePos + 150) & historyMask] = std::bit_cast<double>(0x7ff8000000012345ull);
         sampleHistory[(historyWritePos + 148) & historyMask] = 1.0;
         sampleHistory[(historyWritePos + 3) & historyMask] = 2.0;
     }},
};

// Tick counts for a row of calls: a single tick, less than one group, not a
// multiple of any group, several passes, and a wrap of the output ring.
const std::vector<std::int32_t> callPlans[] = {{1}, {167}, {169, 5, 4609}, {70'001}, {777, 777, 777}};

std::string describe(const std::vector<std::int32_t>& plan) {
    std::string text;
    for (std::int32_t ticks : plan) text += std::to_string(ticks) + " ";
    return text;
}

// The group kernels to test: every one built in, the AVX-512 source once
// more with its intrinsics emulated, so that its logic is checked on any
// x86-64 machine, and the two-lane vector kernel of POWER and IBM Z built for
// this machine's own vectors.
std::vector<FilterKernel> groupKernels() {
    std::vector<FilterKernel> kernels;
    for (const FilterKernel& kernel : builtKernels()) {
        if (kernel.filterGroups != nullptr) kernels.push_back(kernel);
    }
#if defined(FIRBENCH_TEST_EMULATED_AVX512)
    for (const FilterKernel& kernel : builtKernels()) {
        if (std::strcmp(kernel.name, "avx512") == 0) {
            kernels.push_back(
                {"avx512_emulated", kernel.lanes, kernel.groupTicks, nullptr, avx512_emulated::filterGroups});
        }
    }
#endif
#if defined(FIRBENCH_TEST_VECTOR2)
    // It borrows the shape of this machine's own two-lane kernel, whose row
    // its file reads at compile time: the row is there.
    const FilterKernel& shape = *findKernel(FIRBENCH_TEST_VECTOR2);
    kernels.push_back({"vector2", shape.lanes, shape.groupTicks, nullptr, vector2::filterGroups});
#endif
    return kernels;
}

class GroupKernelTest : public ::testing::TestWithParam<FilterKernel> {};

TEST_P(GroupKernelTest, MatchesTheReferenceKernelBitForBit) {
    const FilterKernel& kernel = GetParam();
    if (!kernelRuns(kernel, detectCpuFeatures()))
        GTEST_SKIP() << "this CPU or OS lacks the " << kernel.name << " kernel's instructions";
    for (const StartingState& start : startingStates) {
        for (const auto& plan : callPlans) {
            SCOPED_TRACE(std::string(kernel.name) + " from " + start.name + ", calls of " + describe(plan));
            start.prepare();
            for (std::int32_t ticks : plan) advanceWith(referenceKernel(), programState(), ticks);
            const StateCopy expected = captureState();
            start.prepare();
            for (std::int32_t ticks : plan) advanceWith(kernel, programState(), ticks);
            expectSameState(expected, captureState());
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The shortened form of a full call, for emulators: two calls that each wrap
// the output ring three times and the sample ring 48 times, ending within a
// pass and within a group.
TEST_P(GroupKernelTest, CallsWrappingBothRingsSeveralTimesMatchTheReferenceKernel) {
    const FilterKernel& kernel = GetParam();
    if (!kernelRuns(kernel, detectCpuFeatures()))
        GTEST_SKIP() << "this CPU or OS lacks the " << kernel.name << " kernel's instructions";
    constexpr std::int32_t callTicks = 3 * outputSize + passTicks + 7;
    static_assert(callTicks > 3 * outputSize && callTicks > 48 * historySize);
    resetFilterState();
    for (int call = 0; call < 2; ++call) advanceWith(referenceKernel(), programState(), callTicks);
    const StateCopy expected = captureState();
    resetFilterState();
    for (int call = 0; call < 2; ++call) advanceWith(kernel, programState(), callTicks);
    expectSameState(expected, captureState());
}

// Some architectures have no group kernel: the reference kernel alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GroupKernelTest);
INSTANTIATE_TEST_SUITE_P(Kernels, GroupKernelTest, ::testing::ValuesIn(groupKernels()),
                         [](const auto& info) { return std::string(info.param.name); });

// firbench_add_kernel calls make the names FIRBENCH_KERNEL may pin and
// build the kernels' files; the registry is what runs.
TEST(Kernels, CMakeNamesTheRegistrysKernelsInItsOrder) {
    std::string registry;
    for (const FilterKernel& kernel : builtKernels()) {
        if (!registry.empty()) registry += ',';
        registry += kernel.name;
    }
    EXPECT_EQ(registry, FIRBENCH_CMAKE_KERNELS);
}

#if defined(FIRBENCH_X86_64) || defined(FIRBENCH_AARCH64) || defined(FIRBENCH_PPC64LE)
TEST(Kernels, ThisMachineRunsAGroupKernel) {
    // Every x86-64, AArch64 and little-endian POWER processor runs at least one.
    const CpuFeatures features = detectCpuFeatures();
    EXPECT_NE(activeKernel()->filterGroups, nullptr) << activeKernel()->name;
    EXPECT_TRUE(kernelRuns(*activeKernel(), features));
    std::cout << "kernel picked here: " << activeKernel()->name << "\n";
}
#endif

TEST(Kernels, OneFullCallWithTheChosenKernelMatchesTheReferenceKernel) {
    // The reference kernel on a fresh filter of its own gives the digest that
    // firbench-kernels --digest checks every build against.
    const auto fresh = std::make_unique<FilterInstance>();
    advanceWith(referenceKernel(), stateOf(*fresh), ticksPerRun);
    EXPECT_EQ(stateDigest(stateOf(*fresh)), oneCallDigest)
        << std::hex << stateDigest(stateOf(*fresh)) << " instead of " << oneCallDigest;
    resetFilterState();
    runFilter();
    expectSameState(captureState(stateOf(*fresh)), captureState());
    // One figure for the whole state, to compare across targets and compilers.
    std::cout << "state digest after one call: " << std::hex << stateDigest(programState()) << std::dec << " ("
              << activeKernel()->name << " kernel)\n";
}

TEST(Kernels, ChoiceFollowsWhatTheMachineSupports) {
    [[maybe_unused]] const CpuFeatures none{}, sse2{.sse2 = true}, avx{.sse2 = true, .avx = true},
        avx2{.sse2 = true, .avx = true, .avx2 = true}, avx512{.sse2 = true, .avx = true, .avx2 = true, .avx512f = true},
        neon{.neon = true}, vsx{.vsx = true}, vx{.vx = true};
    struct Case {
        const char* pinned;
        CpuFeatures features;
        const char* chosen;  // null: refused
    };
    const Case cases[] = {
        {"auto", none, "reference"},
        {"reference", avx512, "reference"},
        {"no-such-kernel", avx512, nullptr},
#if defined(FIRBENCH_X86_64)
        {"auto", sse2, "sse2"},
        {"auto", avx, "avx"},
        {"auto", avx2, "avx"},
        {"auto", avx512, "avx512"},
        {"sse2", avx512, "sse2"},
        {"avx", avx512, "avx"},
        {"avx512", avx2, nullptr},
        {"avx", sse2, nullptr},
        {"neon", neon, nullptr},
#endif
#if defined(FIRBENCH_AARCH64)
        {"auto", neon, "neon"},
        {"neon", none, nullptr},
        {"avx", avx512, nullptr},
#endif
#if defined(FIRBENCH_PPC64LE)
        {"auto", vsx, "vsx"},
        {"vsx", none, nullptr},
        {"zvector", vx, nullptr},
#endif
#if defined(FIRBENCH_S390X)
        {"auto", vx, "zvector"},
        {"zvector", none, nullptr},
        {"vsx", vsx, nullptr},
#endif
    };
    for (const Case& c : cases) {
        const FilterKernel* chosen = chooseKernel(c.pinned, c.features);
        SCOPED_TRACE(c.pinned);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_STREQ(chosen->name, c.chosen);
        }
    }
}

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

TEST(SelfCheck, PassesACorrectRunAndNamesTheFirstCorruptedTick) {
    struct Case {
        std::int32_t callTicks, corruptedTick;
    };
    // A call of 100,000 ticks leaves ticks 34464 .. 99999 in the ring; a call
    // of 1002 ticks leaves all of them, and ticks from 163 on are checked.
    for (const Case c :
         {Case{100'000, 34'464}, Case{100'000, 70'000}, Case{100'000, 99'999}, Case{1002, 163}, Case{1002, 1001}}) {
        SCOPED_TRACE(c.corruptedTick);
        resetFilterState();
        advanceFilter(c.callTicks);
        EXPECT_EQ(firstWrongOutput(programState(), c.callTicks), -1);

        double& slot = outputHistory[c.corruptedTick % outputSize];
        const double saved = slot;
        slot = std::bit_cast<double>(bitsOf(saved) ^ 1u);  // the lowest bit of the mantissa
        EXPECT_EQ(firstWrongOutput(programState(), c.callTicks), c.corruptedTick);
        slot = saved;
        EXPECT_EQ(firstWrongOutput(programState(), c.callTicks), -1);
    }
}

}  // namespace
}  // namespace firbench

// Every group kernel against the reference kernel, bit for bit on the whole
// filter state, one test per kernel, and the registry against CMake's list.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "filter/address_sanitizer.h"
#include "filter/calibration.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_kernels.h"
#include "test_support.h"

#if defined(FIRBENCH_TEST_EMULATED_AVX512)
namespace firbench::avx512_emulated {
GroupKernel filterGroups;
}
namespace firbench::avx512vl256_emulated {
GroupKernel filterGroups;
}
#endif

namespace firbench {
namespace {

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
const std::vector<std::int32_t> callPlans[] = {{1}, {191}, {193, 5, 4609}, {70'001}, {777, 777, 777}};

std::string describe(const std::vector<std::int32_t>& plan) {
    std::string text;
    for (std::int32_t ticks : plan) text += std::to_string(ticks) + " ";
    return text;
}

// The group kernels to test: every one built in, the AVX-512 kernels'
// sources once more with their intrinsics emulated, so that their logic is
// checked on any x86-64 machine, and the kernels for the tests alone, such as the two-lane
// vector kernel of POWER and IBM Z built for this machine's own vectors.
std::vector<FilterKernel> groupKernels() {
    std::vector<FilterKernel> kernels;
    for (const FilterKernel& kernel : builtKernels()) {
        if (kernel.filterGroups != nullptr) kernels.push_back(kernel);
    }
#if defined(FIRBENCH_TEST_EMULATED_AVX512)
    const struct {
        const char* kernel;
        const char* name;
        GroupKernel* filterGroups;
    } emulated[] = {{"avx512", "avx512_emulated", avx512_emulated::filterGroups},
                    {"avx512vl256", "avx512vl256_emulated", avx512vl256_emulated::filterGroups}};
    for (const auto& e : emulated) {
        const FilterKernel* kernel = findKernel(e.kernel);
        if (kernel != nullptr) kernels.push_back({e.name, kernel->lanes, kernel->groupTicks, nullptr, e.filterGroups});
    }
#endif
    addTestKernels(kernels);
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
            const auto expected = copyOf(programState());
            start.prepare();
            for (std::int32_t ticks : plan) advanceWith(kernel, programState(), ticks);
            expectSameState(stateOf(*expected), programState());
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
    const auto expected = copyOf(programState());
    resetFilterState();
    for (int call = 0; call < 2; ++call) advanceWith(kernel, programState(), callTicks);
    expectSameState(stateOf(*expected), programState());
}

// Some architectures have no group kernel: the reference kernel alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GroupKernelTest);
INSTANTIATE_TEST_SUITE_P(Kernels, GroupKernelTest, ::testing::ValuesIn(groupKernels()),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(FIRBENCH_ADDRESS_SANITIZER)
// A group kernel that keeps the contract but for one access past what its
// pass may touch: the case the test names.
struct StrayAccess {
    const char* name;
    std::int32_t ticks;   // of the call: a pass short of a whole one, or a whole one
    bool wraps;           // the pass wraps around the output ring's end
    std::int32_t sample;  // the sample it touches, from the pass's end; or the output, with wraps
    bool write;
};
const StrayAccess* stray = nullptr;
constexpr std::int32_t strayGroupTicks = 24;

void strayFilterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups, bool) {
    const std::int32_t n = groups * strayGroupTicks;
    for (std::int32_t i = 0; i < n; ++i) {
        samples[i] = firstSample + i;
        outputs[i] = 0.0;
    }
    volatile double* at = (stray->wraps ? outputs : samples) + n + stray->sample;
    if (stray->write) {
        *at = 0.0;
    } else {
        static_cast<void>(*at);
    }
}

// A kernel that strays past its pass corrupts nothing a test compares (the
// padding and the other buffer lie there), so a build with AddressSanitizer
// fences the pass (filter.cpp): the stray access fails the process. Only
// such a build has the test.
TEST(KernelsDeathTest, AnAccessPastItsPassFailsWithAddressSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StrayAccess cases[] = {
        {"a read of the sample after a short pass", 48, false, 0, false},
        {"a read of the sample after a whole pass", passTicks, false, 0, false},
        {"a write of the sample after a whole pass", passTicks, false, 0, true},
        {"a read of the sample before the older ones", 48, false, -48 - (tapCount - 1) - 1, false},
        {"a write of the output after a pass that wraps", 48, true, 0, true},
    };
    const FilterKernel strayKernel{"stray", 2, strayGroupTicks, nullptr, strayFilterGroups};
    for (const StrayAccess& c : cases) {
        SCOPED_TRACE(c.name);
        stray = &c;
        const auto filter = std::make_unique<FilterInstance>();
        if (c.wraps) filter->outputPos = outputSize - 10;
        EXPECT_DEATH(advanceWith(strayKernel, stateOf(*filter), c.ticks), "AddressSanitizer");
    }
}
#endif

// The declarations CMake builds make the names FIRBENCH_KERNEL may pin and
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
// Every x86-64, AArch64 and little-endian POWER processor runs at least one,
// and the start-up choice takes a group kernel.
TEST(Kernels, ThisMachineRunsAGroupKernel) {
    const CpuFeatures features = detectCpuFeatures();
    const FilterKernel* widest = widestRunning(features);
    EXPECT_NE(widest->filterGroups, nullptr) << widest->name;
    const FilterKernel* picked = startUpKernel("auto", features);
    ASSERT_NE(picked, nullptr);
    EXPECT_NE(picked->filterGroups, nullptr) << picked->name;
    EXPECT_TRUE(kernelRuns(*picked, features)) << picked->name;
    std::cout << "widest kernel here: " << widest->name << "\nkernel picked here: " << picked->name << "\n";
}
#endif

}  // namespace
}  // namespace firbench

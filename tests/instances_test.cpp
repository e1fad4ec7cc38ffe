// Filter instances advanced in parallel threads end exactly where one
// advanced alone does: no scratch space or state is shared between them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter.h"
#include "filter/kernels.h"
#include "test_support.h"

namespace firbench {
namespace {

// Each thread's row of calls: a few passes and a ragged tail, so that
// passes, group tails and ring positions of the two fall at different
// moments; the second starts off a pass boundary.
constexpr std::int32_t ragged = 3 * passTicks + 77;
const std::vector<std::int32_t> callPlans[] = {
    {ragged, ragged, ragged, ragged},
    {77, ragged, 2 * passTicks, ragged, 5},
};
constexpr int threadCount = std::size(callPlans);

void advance(const FilterKernel& kernel, FilterInstance& instance, const std::vector<std::int32_t>& plan) {
    for (std::int32_t ticks : plan) advanceWith(kernel, stateOf(instance), ticks);
}

// Every group kernel this CPU runs, or the reference kernel where none does.
std::vector<const FilterKernel*> kernelsToRun() {
    std::vector<const FilterKernel*> kernels;
    const CpuFeatures features = detectCpuFeatures();
    for (const FilterKernel& kernel : builtKernels()) {
        if (kernel.filterGroups != nullptr && kernelRuns(kernel, features)) kernels.push_back(&kernel);
    }
    if (kernels.empty()) kernels.push_back(&referenceKernel());
    return kernels;
}

// An instance starts as the program's own filter does and stays with it
// through the same calls, in its rings, positions and counters.
TEST(Instances, StartAndAdvanceAsTheProgramsOwnFilter) {
    resetFilterState();
    const auto instance = std::make_unique<FilterInstance>();
    {
        SCOPED_TRACE("fresh");
        expectSameState(programState(), stateOf(*instance));
    }
    for (const std::int32_t ticks : {77, ragged, 5}) {
        SCOPED_TRACE(::testing::Message() << "after a call of " << ticks << " ticks");
        advanceWith(*activeKernel(), programState(), ticks);
        advanceWith(*activeKernel(), stateOf(*instance), ticks);
        expectSameState(programState(), stateOf(*instance));
    }
}

// No two filters share a ring or scratch space: neither two instances nor
// an instance and the program's own filter.
TEST(Instances, EachHasRingsAndScratchSpaceOfItsOwn) {
    const auto first = std::make_unique<FilterInstance>();
    const auto second = std::make_unique<FilterInstance>();
    const FilterStateView views[] = {programState(), stateOf(*first), stateOf(*second)};
    for (std::size_t i = 0; i < std::size(views); ++i) {
        for (std::size_t j = i + 1; j < std::size(views); ++j) {
            // A message, not std::string concatenation: GCC 12 warns falsely (-Wrestrict)
            // about the latter on 32-bit Arm.
            SCOPED_TRACE(::testing::Message() << "filters " << i << " and " << j);
            EXPECT_NE(&views[i].buffers, &views[j].buffers);
            EXPECT_NE(views[i].sampleHistory, views[j].sampleHistory);
            EXPECT_NE(views[i].outputHistory, views[j].outputHistory);
            EXPECT_NE(&views[i].historyWritePos, &views[j].historyWritePos);
        }
    }
}

// Starts one thread per task; each runs its task once all have started. A
// spin, not std::latch: GCC 12's latch on Windows (MinGW-w64, under wine)
// now and then misses its wake-up and the test hangs.
void runTogether(int count, const std::function<void(int)>& task) {
    std::atomic<int> started{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            started.fetch_add(1);
            while (started.load() < count) std::this_thread::yield();
            task(i);
        });
    }
}

TEST(Instances, AdvancedInParallelThreadsEndAsOneAdvancedAlone) {
    for (const FilterKernel* kernel : kernelsToRun()) {
        SCOPED_TRACE(kernel->name);
        std::vector<std::unique_ptr<FilterInstance>> alone, together;
        for (const auto& plan : callPlans) {
            alone.push_back(std::make_unique<FilterInstance>());
            advance(*kernel, *alone.back(), plan);
            together.push_back(std::make_unique<FilterInstance>());
        }
        runTogether(threadCount, [&](int i) { advance(*kernel, *together[i], callPlans[i]); });
        for (int i = 0; i < threadCount; ++i) {
            SCOPED_TRACE(::testing::Message() << "thread " << i);
            expectSameState(stateOf(*alone[i]), stateOf(*together[i]));
            // And what they agree on is the filter's output.
            EXPECT_EQ(firstWrongOutput(stateOf(*together[i]), callPlans[i].back()), -1);
        }
    }
}

}  // namespace
}  // namespace firbench

// The program's filter state, its reset, runFilter, and the pass driver that
// advances any filter through a kernel: whole passes of whole groups through
// the group kernel, the ticks left over through the reference kernel
// (kernel_reference.cpp). The checks of a state that a run leaves are in
// self_check.cpp.
#include "filter.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "address_sanitizer.h"
#include "kernel_registry.h"

#if defined(FIRBENCH_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#define FIRBENCH_FENCED_PASSES 1
#endif
#endif

// Every product and every partial sum must round to IEEE double. Evaluation
// in a wider format (the x87 unit without 53-bit precision control) would
// change the results.
static_assert(std::numeric_limits<double>::is_iec559, "firbench needs IEEE double arithmetic");
#if defined(FLT_EVAL_METHOD)
#if FLT_EVAL_METHOD != 0
#error "firbench needs doubles evaluated in double precision (FLT_EVAL_METHOD == 0)"
#endif
#elif !defined(_M_X64) && !defined(_M_ARM64)
#error "cannot tell how this compiler evaluates doubles (FLT_EVAL_METHOD is not defined)"
#endif

namespace firbench {

alignas(64) double sampleHistory[historySize] = {};
std::int32_t historyWritePos = initialState.historyWritePos;
alignas(64) double outputHistory[outputSize] = {};
std::int32_t outputPos = initialState.outputPos;
std::int64_t tickCount = initialState.tickCount;
std::int64_t operationCount = initialState.operationCount;

namespace {
PassBuffers programBuffers;
// The reference kernel until main sets the one it chose.
std::atomic<const FilterKernel*> active{&kernelRegistry[0]};
constexpr std::int32_t olderSamples = tapCount - 1;

#if defined(FIRBENCH_FENCED_PASSES)
// A pass's samples, with a page after them that may not be touched: a
// kernel that reads or writes past its pass faults, even through the SIMD
// built-ins that AddressSanitizer does not see (GCC's broadcast loads), and
// one that reads before the 163 older samples hits poisoned memory. One per
// thread, as each thread runs a filter of its own.
class FencedSamples {
public:
    FencedSamples()
        : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))),
          bytes_((sizeof(double) * (olderSamples + passTicks) + page_ - 1) / page_ * page_) {
        void* base = mmap(nullptr, bytes_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED || mprotect(static_cast<char*>(base) + bytes_, page_, PROT_NONE) != 0) std::abort();
        base_ = static_cast<char*>(base);
    }
    ~FencedSamples() { munmap(base_, bytes_ + page_); }
    FencedSamples(const FencedSamples&) = delete;
    FencedSamples& operator=(const FencedSamples&) = delete;

    // Room for the older samples and the n of a pass, ending at the fence;
    // everything before it poisoned.
    double* pass(std::int32_t n) {
        double* start = reinterpret_cast<double*>(base_ + bytes_) - (olderSamples + n);
        ASAN_POISON_MEMORY_REGION(base_, bytes_);
        ASAN_UNPOISON_MEMORY_REGION(start, sizeof(double) * (olderSamples + n));
        return start;
    }

private:
    std::size_t page_, bytes_;
    char* base_;
};
thread_local FencedSamples fencedSamples;
#endif

// A kernel's pass of n ticks may touch what filter.h says and nothing more.
// Where the kernel finds the pass's first sample: in the pass buffers, or,
// with AddressSanitizer, in a fenced copy of the 163 older samples, while
// the rest of the buffers (the wrapped outputs but the pass's) is poisoned.
double* startPass([[maybe_unused]] PassBuffers& buffers, double* samples, [[maybe_unused]] std::int32_t n,
                  [[maybe_unused]] bool wrapped) {
#if defined(FIRBENCH_FENCED_PASSES)
    samples = fencedSamples.pass(n);
    std::memcpy(samples, buffers.samples, sizeof(double) * olderSamples);
#endif
#if defined(FIRBENCH_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(&buffers, sizeof buffers);
    if (wrapped) ASAN_UNPOISON_MEMORY_REGION(buffers.outputs, sizeof(double) * n);
    if (samples == buffers.samples) ASAN_UNPOISON_MEMORY_REGION(samples, sizeof(double) * (olderSamples + n));
#endif
    return samples + olderSamples;
}

// The pass buffers whole again after the kernel's pass, holding the ramp it
// wrote.
void endPass([[maybe_unused]] PassBuffers& buffers, [[maybe_unused]] const double* samples,
             [[maybe_unused]] std::int32_t n) {
#if defined(FIRBENCH_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(&buffers, sizeof buffers);
#endif
#if defined(FIRBENCH_FENCED_PASSES)
    std::memcpy(buffers.samples + olderSamples, samples, sizeof(double) * n);
#endif
}
}  // namespace

FilterStateView programState() {
    return {sampleHistory, historyWritePos, outputHistory, outputPos, tickCount, operationCount, programBuffers};
}

FilterStateView stateOf(FilterInstance& f) {
    return {f.sampleHistory, f.historyWritePos, f.outputHistory, f.outputPos, f.tickCount, f.operationCount, f.buffers};
}

void resetState(const FilterStateView& state) {
    std::fill(std::begin(state.sampleHistory), std::end(state.sampleHistory), initialState.ringValue);
    std::fill(std::begin(state.outputHistory), std::end(state.outputHistory), initialState.ringValue);
    state.historyWritePos = initialState.historyWritePos;
    state.outputPos = initialState.outputPos;
    state.tickCount = initialState.tickCount;
    state.operationCount = initialState.operationCount;
}

const FilterKernel* activeKernel() { return active.load(std::memory_order_acquire); }

void setActiveKernel(const FilterKernel* kernel) { active.store(kernel, std::memory_order_release); }

void runFilter() { advanceFilter(ticksPerRun); }

void advanceFilter(std::int32_t ticks) { advanceWith(*activeKernel(), programState(), ticks); }

void advanceWith(const FilterKernel& kernel, const FilterStateView& state, std::int32_t ticks) {
    if (ticks <= 0) return;
    if (kernel.filterGroups == nullptr) {
        reference::advance(state, 0, ticks);
        return;
    }
    double* const passSamples = state.buffers.samples;
    double* const passOutputs = state.buffers.outputs;

    // The sample written t ticks before this call sits t slots above the
    // write position.
    const std::int32_t firstWritePos = state.historyWritePos;
    bool samplesFinite = true;  // the ramp always is; the history may not be
    for (std::int32_t t = 1; t <= olderSamples; ++t) {
        const double sample = state.sampleHistory[(firstWritePos + t) & historyMask];
        passSamples[olderSamples - t] = sample;
        samplesFinite = samplesFinite && std::isfinite(sample);
    }

    const std::int32_t grouped = ticks - ticks % kernel.groupTicks;
    std::int32_t outPos = state.outputPos;
    for (std::int32_t done = 0; done < grouped;) {
        const std::int32_t n = std::min(passTicks, grouped - done);
        // Straight into the output ring, unless the pass wraps around its end.
        const std::int32_t beforeWrap = std::min(n, outputSize - outPos);
        double* outputs = beforeWrap == n ? state.outputHistory + outPos : passOutputs;
        double* const samples = startPass(state.buffers, passSamples, n, outputs == passOutputs);
        kernel.filterGroups(samples, done, outputs, n / kernel.groupTicks, samplesFinite);
        endPass(state.buffers, samples, n);
        if (outputs == passOutputs) {
            std::memcpy(state.outputHistory + outPos, passOutputs, sizeof(double) * beforeWrap);
            std::memcpy(state.outputHistory, passOutputs + beforeWrap, sizeof(double) * (n - beforeWrap));
        }
        outPos = (outPos + n) & outputMask;

        // The newest 163 samples are the older ones of the next pass: all of
        // them from the ramp once a pass has had that many.
        std::memmove(passSamples, passSamples + n, sizeof(double) * olderSamples);
        samplesFinite = samplesFinite || n >= olderSamples;
        done += n;
    }

    // Nothing reads the sample ring during a call, so only the samples that
    // stay in it are stored: tick k of the call writes slot firstWritePos - k.
    for (std::int32_t k = std::max(0, grouped - historySize); k < grouped; ++k) {
        state.sampleHistory[(firstWritePos - k) & historyMask] = static_cast<double>(k);
    }
    state.historyWritePos = (firstWritePos - grouped) & historyMask;
    state.outputPos = outPos;
    state.tickCount += grouped;
    state.operationCount += static_cast<std::int64_t>(grouped) * tapCount;

    // Fewer ticks than a group are left: one at a time.
    reference::advance(state, grouped, ticks - grouped);
}

}  // namespace firbench

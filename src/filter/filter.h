// The FIR low-pass filter that firbench times: its state, the run, and the
// pass driver that advances any filter's state through a kernel.
//
// The program's own filter lives in namespace-scope arrays and variables
// with static storage, and starts in initialState. A call writes it through
// the pass driver (advanceWith): the group kernel writes the outputs, the
// driver the sample ring, the wrapped outputs, both positions and both
// counters, and the reference kernel all of them for the ticks left over.
// Nothing else writes it.
#pragma once

#include <bit>
#include <cstdint>

#include "coefficients.h"
#include "kernel_contract.h"

namespace firbench {

inline constexpr int historySize = 4096;
inline constexpr std::int32_t historyMask = historySize - 1;
inline constexpr int outputSize = 65536;
inline constexpr std::int32_t outputMask = outputSize - 1;
inline constexpr std::int32_t ticksPerRun = 60'000'000;

// The state every filter starts in, the program's own and each
// FilterInstance: every slot of both rings ringValue, the sample ring's
// write position at its top slot, the output position at 0, no ticks and no
// operations counted.
struct InitialState {
    double ringValue;
    std::int32_t historyWritePos, outputPos;
    std::int64_t tickCount, operationCount;
};
inline constexpr InitialState initialState{0.0, historyMask, 0, 0, 0};
// Static storage and `= {}` zero the rings: that must be ringValue.
static_assert(std::bit_cast<std::uint64_t>(initialState.ringValue) == 0, "the rings start at +0.0, all bits zero");

// Ring of input samples; the write position moves down one slot per tick,
// the taps read upward from it.
extern double sampleHistory[historySize];
extern std::int32_t historyWritePos;

// Ring of outputs, one per tick.
extern double outputHistory[outputSize];
extern std::int32_t outputPos;

extern std::int64_t tickCount;       // ticks since the process started
extern std::int64_t operationCount;  // base filtering operations: one per tap per tick

// Advances the filter by ticksPerRun ticks, continuing from the state the
// previous call left; the input ramp restarts at 0 with every call.
void runFilter();

// The same for any number of ticks (runFilter is advanceFilter(ticksPerRun)),
// with the active kernel.
void advanceFilter(std::int32_t ticks);

// The kernel runFilter and advanceFilter use. The program chooses none: its
// main states the start-up choice (startUpKernel, calibration.h) once, before
// the clock starts; until then the reference kernel runs, slow but exact.
// Set it before other threads run the filter; reading it is safe from any
// thread.
const FilterKernel* activeKernel();
void setActiveKernel(const FilterKernel* kernel);

// The driver's scratch space: the samples of one pass after the 163 that
// came before them, and the outputs of a pass that wraps around the end of
// the output ring.
//
// A kernel given a pass of n ticks (kernel_contract.h) touches samples
// [0, 163 + n) and, where the pass wraps, outputs [0, n), and nothing past
// them: no kernel reads ahead of its pass, not even the avx and avx512
// kernels' hand-overs, which read the next group's samples only where the
// pass has a next group. Past the end of samples lie the padding to the
// cache line and then outputs, so an overrun there corrupts nothing that a
// test compares. In a build with AddressSanitizer the driver therefore
// hands the kernel a copy of its samples that ends where a page it may not
// touch begins, and poisons the rest of both buffers while the kernel runs
// (filter.cpp): the overrun fails there.
struct PassBuffers {
    alignas(64) double samples[tapCount - 1 + passTicks];
    alignas(64) double outputs[passTicks];
};

// A view of one filter's state, which lives elsewhere: the program's own
// (programState) or a FilterInstance of a caller's. It holds references
// only; copying it copies no state.
struct FilterStateView {
    double (&sampleHistory)[historySize];
    std::int32_t& historyWritePos;
    double (&outputHistory)[outputSize];
    std::int32_t& outputPos;
    std::int64_t& tickCount;
    std::int64_t& operationCount;
    PassBuffers& buffers;
};

FilterStateView programState();

// Puts a filter back into initialState; its scratch space is left as it is.
void resetState(const FilterStateView& state);

// A filter of its own, starting in initialState, for callers that run
// several at once, one per thread. Aligned and padded to cache lines, so
// that no two instances share one.
struct alignas(64) FilterInstance {
    double sampleHistory[historySize] = {};
    double outputHistory[outputSize] = {};
    std::int32_t historyWritePos = initialState.historyWritePos;
    std::int32_t outputPos = initialState.outputPos;
    std::int64_t tickCount = initialState.tickCount;
    std::int64_t operationCount = initialState.operationCount;
    PassBuffers buffers{};
};
static_assert(alignof(FilterInstance) % 64 == 0 && sizeof(FilterInstance) % 64 == 0,
              "instances on parallel threads must not share a cache line");

FilterStateView stateOf(FilterInstance& instance);

namespace reference {
// The reference kernel: ticks firstSample .. firstSample + ticks - 1 of the
// current call, each written to the rings and counted, one tap at a time.
void advance(const FilterStateView& state, std::int32_t firstSample, std::int32_t ticks);
}  // namespace reference

// Advances `state` by `ticks` with the given kernel: whole passes of whole
// groups through the kernel, the ticks left over through the reference
// kernel.
void advanceWith(const FilterKernel& kernel, const FilterStateView& state, std::int32_t ticks);

// The checks of a state (self_check.cpp).
//
// Recomputes, one tap at a time, the outputs that the output ring holds
// after a call of callTicks ticks, for the ticks whose 164 samples all came
// from that call's ramp, and compares them bit for bit. Returns the index
// within the call of the first tick whose stored output differs, or -1.
std::int32_t firstWrongOutput(const FilterStateView& state, std::int32_t callTicks);

// FNV-1a over both rings, both positions and both counters, each value's
// bytes taken least significant first whatever the machine's byte order: the
// same state gives the same digest on every target.
std::uint64_t stateDigest(const FilterStateView& state);

// The state digest after one full call from the initial state (runFilter
// once, or advanceWith(kernel, state, ticksPerRun) on a fresh
// FilterInstance): the same on every target, kernel and compiler, and so the
// figure that shows two builds or machines computed the same filter. Its
// value is kept in one_call_digest.inc, which the bench scripts read too.
inline constexpr std::uint64_t oneCallDigest =
#include "one_call_digest.inc"
    ;

// One full call with `kernel` on a fresh filter of its own (the program's
// state is untouched), and the digest of the state it leaves.
std::uint64_t oneCallStateDigest(const FilterKernel& kernel);

}  // namespace firbench

// The FIR low-pass filter that firbench times: its coefficient table, its
// state and the run.
//
// All state lives in namespace-scope arrays and variables with static
// storage. Only the kernel writes it; the driver reads the two counters
// after a run has returned.
#pragma once

#include <cstdint>

#include "coefficients.h"

namespace firbench {

inline constexpr int historySize = 4096;
inline constexpr std::int32_t historyMask = historySize - 1;
inline constexpr int outputSize = 65536;
inline constexpr std::int32_t outputMask = outputSize - 1;
inline constexpr std::int32_t ticksPerRun = 60'000'000;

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

// The same for any number of ticks (runFilter is advanceFilter(ticksPerRun)).
void advanceFilter(std::int32_t ticks);

// Recomputes, one tap at a time, the outputs that the output ring holds
// after a call of callTicks ticks, for the ticks whose 164 samples all came
// from that call's ramp, and compares them bit for bit. Returns the index
// within the call of the first tick whose stored output differs, or -1.
std::int32_t firstWrongOutput(std::int32_t callTicks);

}  // namespace firbench

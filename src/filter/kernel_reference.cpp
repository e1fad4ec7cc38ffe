// The reference kernel: the filter written to be read. Every faster kernel
// is tested against it bit for bit.
#include "filter.h"

namespace firbench::reference {

void advance(const FilterStateView& state, std::int32_t firstSample, std::int32_t ticks) {
    // Nothing reads the state during a call, so it is held in locals and
    // written back at the end.
    std::int32_t writePos = state.historyWritePos;
    std::int32_t outPos = state.outputPos;
    std::int64_t ticksDone = state.tickCount;
    std::int64_t operationsDone = state.operationCount;

    for (std::int32_t k = firstSample; k < firstSample + ticks; ++k) {
        ++ticksDone;
        state.sampleHistory[writePos] = static_cast<double>(k);
        writePos = writePos == 0 ? historyMask : writePos - 1;

        // Tap 0 reads the slot just written, tap t the sample of t ticks ago.
        double sum = 0.0;
        std::int32_t i = writePos;
        for (int t = 0; t < tapCount; ++t) {
            i = (i + 1) & historyMask;
            sum += state.sampleHistory[i] * filterCoefficients[t];
            ++operationsDone;
        }

        // The stores are the kernel's result: the rings belong to the caller,
        // so the optimiser must keep them and the sums behind them.
        state.outputHistory[outPos] = sum;
        outPos = (outPos + 1) & outputMask;
    }

    state.historyWritePos = writePos;
    state.outputPos = outPos;
    state.tickCount = ticksDone;
    state.operationCount = operationsDone;
}

}  // namespace firbench::reference

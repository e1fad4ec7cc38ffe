// The paired benchmarks' rounds (paired_benchmarks.h).
#include "paired_benchmarks.h"

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "benchmarks.h"
#include "clock.h"
#include "filter/filter.h"
#include "harness_names.h"
#include "host.h"
#include "paired.h"

namespace firbench_bench {

using benchmark::Counter;

namespace {

PairedLog pairedLog;

RoundPart probePart(double seconds, const PeakProbe& probe) {
    return timePart(seconds, [&] { return probe.spin(peakRounds); });
}

RoundPart clockPart(double seconds) {
    if (!clockChainBuilt) return {};
    return timePart(seconds, [] { return clockChain(clockChunkBlocks); });
}

// The share of a round's wall time the thread ran, over its three parts.
double cpuShare(const RoundPart& kernel, const RoundPart& probe, const RoundPart& clock) {
    const double wall = kernel.seconds + probe.seconds + clock.seconds;
    return wall > 0 ? (kernel.cpuSeconds + probe.cpuSeconds + clock.cpuSeconds) / wall : 0;
}

// The counters of a round: the rates of its three parts per second of wall
// time and per second of the thread's CPU time (on N threads, the kernel's
// and the probe's summed over them, the clock's their mean), the share of
// the wall time the thread ran (`share`, its cpuShare; on N threads their
// mean, and the least of them, which thread 0 gives alone), and the rest of
// the machine's accounting of the round: involuntary switches summed over
// the threads, run delay and steal seconds their mean.
void reportRound(benchmark::State& state, const RoundPart& kernel, const RoundPart& probe, const RoundPart& clock,
                 const ThreadAccount& spent, double share, double leastShare) {
    state.counters[names::kernelRate] = kernel.rate();
    state.counters[names::probeRate] = probe.rate();
    if (clockChainBuilt) state.counters[names::clockHz] = Counter(clock.rate(), Counter::kAvgThreads);
    if (kernel.cpuSeconds <= 0) return;  // no CPU time on this system
    state.counters[names::kernelCpuRate] = kernel.cpuRate();
    state.counters[names::probeCpuRate] = probe.cpuRate();
    if (clockChainBuilt) state.counters[names::clockCpuHz] = Counter(clock.cpuRate(), Counter::kAvgThreads);
    state.counters[names::cpuShare] = Counter(share, Counter::kAvgThreads);
    if (state.thread_index() == 0) state.counters[names::leastCpuShare] = leastShare;
    state.counters[names::involuntarySwitches] = spent.involuntarySwitches;
    state.counters[names::runDelaySeconds] = Counter(spent.runDelaySeconds, Counter::kAvgThreads);
    state.counters[names::stealSeconds] = Counter(spent.stealSeconds, Counter::kAvgThreads);
}

// One round on one thread: `batch` (a batch of the benchmark's work,
// returning its multiply-adds) for at least pairedPartSeconds, or once where
// `whole`; then the probe and the clock chain for as long. A batch of the
// work and of the probe go first, untimed, so that neither starts cold.
template <typename Batch>
void pairedRound(benchmark::State& state, const std::string& name, const PeakProbe& probe, Batch&& batch,
                 bool whole = false) {
    if (!whole) batch();
    probe.spin(peakRounds);
    for (auto _ : state) {
        const ThreadAccount before = ThreadAccount::now();
        const RoundPart kernel = timePart(whole ? 0.0 : pairedPartSeconds, batch);
        const RoundPart peak = probePart(kernel.seconds, probe);
        const RoundPart clock = clockPart(kernel.seconds);
        const double share = cpuShare(kernel, peak, clock);
        reportRound(state, kernel, peak, clock, ThreadAccount::now() - before, share, share);
        pairedLog.add(name, kernel.ownRate() / peak.ownRate(), share);
    }
}

// What the N threads of a paired all-core round share: a barrier that keeps
// their parts in step, and each one's kernel and probe rates, which thread 0
// sums for the round's fraction of peak.
struct AllCoresRound {
    explicit AllCoresRound(int threads) : inStep(threads), kernel(threads), probe(threads), share(threads) {}
    std::barrier<> inStep;
    std::vector<double> kernel, probe, share;  // and the share of the wall time each ran
};
// One for each thread count, made before the benchmarks run.
std::map<int, std::unique_ptr<AllCoresRound>> allCoresRounds;

}  // namespace

void pairedKernel(benchmark::State& state, const firbench::FilterKernel* kernel, const PeakProbe* probe) {
    pairedRound(state, std::string(names::pairedFamily) + names::kernelFamily + kernel->name, *probe, [&] {
        firbench::advanceWith(*kernel, firbench::programState(), iterationTicks);
        return std::int64_t{iterationTicks} * firbench::tapCount;
    });
    checkOutputs(state, firbench::programState(), iterationTicks);
}

void pairedPass(benchmark::State& state, const firbench::FilterKernel* kernel, const PeakProbe* probe) {
    const auto pass = rampPass();
    pairedRound(state, std::string(names::pairedFamily) + names::passFamily + kernel->name, *probe,
                [&] { return filterPass(*kernel, *pass); });
    checkPass(state, *pass);
}

void pairedRun(benchmark::State& state, const PeakProbe* probe) {
    state.SetLabel(firbench::activeKernel()->name);
    pairedRound(
        state, std::string(names::pairedFamily) + names::runFilter, *probe,
        [] {
            firbench::runFilter();
            return std::int64_t{firbench::ticksPerRun} * firbench::tapCount;
        },
        true);
    checkOutputs(state, firbench::programState(), firbench::ticksPerRun);
}

void prepareAllCoresRound(int threads) { allCoresRounds[threads] = std::make_unique<AllCoresRound>(threads); }

void pairedAllCores(benchmark::State& state, const PeakProbe* probe) {
    const PinnedThread pinned(state.thread_index());
    const firbench::FilterKernel* kernel = firbench::activeKernel();
    if (state.thread_index() == 0) state.SetLabel(kernel->name);
    AllCoresRound& round = *allCoresRounds.at(state.threads());
    const auto instance = std::make_unique<firbench::FilterInstance>();
    const firbench::FilterStateView filter = firbench::stateOf(*instance);
    const std::int64_t ticksBefore = filter.tickCount;
    std::int64_t ticksRun = 0;
    const auto batch = [&] {
        firbench::advanceWith(*kernel, filter, iterationTicks);
        ticksRun += iterationTicks;
        return std::int64_t{iterationTicks} * firbench::tapCount;
    };
    const std::string logName =
        std::string(names::pairedFamily) + names::allcores + "/threads:" + std::to_string(state.threads());
    batch();
    probe->spin(peakRounds);
    for (auto _ : state) {
        const ThreadAccount before = ThreadAccount::now();
        round.inStep.arrive_and_wait();
        const RoundPart ownKernel = timePart(pairedPartSeconds, batch);
        round.inStep.arrive_and_wait();
        const RoundPart ownProbe = probePart(pairedPartSeconds, *probe);
        round.inStep.arrive_and_wait();
        const RoundPart ownClock = clockPart(pairedPartSeconds);
        const ThreadAccount spent = ThreadAccount::now() - before;
        round.kernel[state.thread_index()] = ownKernel.ownRate();
        round.probe[state.thread_index()] = ownProbe.ownRate();
        round.share[state.thread_index()] = cpuShare(ownKernel, ownProbe, ownClock);
        round.inStep.arrive_and_wait();
        const double least = *std::min_element(round.share.begin(), round.share.end());
        reportRound(state, ownKernel, ownProbe, ownClock, spent, round.share[state.thread_index()], least);
        if (state.thread_index() == 0) {
            double kernelSum = 0, probeSum = 0;
            for (int i = 0; i < state.threads(); ++i) {
                kernelSum += round.kernel[i];
                probeSum += round.probe[i];
            }
            pairedLog.add(logName, kernelSum / probeSum, least);
        }
    }
    if (!advancedOwnTicks(state, filter, ticksBefore, ticksRun, "rounds")) return;
    checkOutputs(state, filter, iterationTicks);
}

bool addProbeVerdicts(const std::string& outFile) {
    for (const auto& [name, fractions] : pairedLog.fractions()) {
        const Quartiles q = quartiles(fractions);
        if (q.lower <= 1) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%.3f (quartiles %.3f to %.3f) of the probe of its width in %zu paired rounds",
                      q.median, q.lower, q.upper, fractions.size());
        if (!addToJsonContext(outFile, names::probeFellShort + name, text)) return false;
    }
    for (const auto& [name, shares] : pairedLog.cpuShares()) {
        const Quartiles q = quartiles(shares);
        if (q.median <= 0 || q.median >= sharedBelow) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s ran %.0f%% (%.0f\u2013%.0f%%) of the wall time in %zu paired rounds",
                      name.find(names::allcores) != std::string::npos ? "the least of its threads" : "its thread",
                      100 * q.median, 100 * q.lower, 100 * q.upper, shares.size());
        if (!addToJsonContext(outFile, names::sharedCore + name, text)) return false;
    }
    return true;
}

}  // namespace firbench_bench

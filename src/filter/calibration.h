// The start-up choice of kernel: the one place where a build's setting,
// "auto" or a kernel's name, becomes the kernel firbench runs, and the
// calibration that "auto" measures it with.
//
// With FIRBENCH_KERNEL=auto the program does not simply take the widest
// kernel the CPU runs: a 512-bit unit may run no faster than two 256-bit
// ones and at a lower clock, and a virtual machine may advertise registers
// that the host emulates. Before the timed run, each group kernel this
// machine runs advances a scratch filter of its own in short interleaved
// rounds; the one with the highest median rate wins, unless its median is
// within the band that two equally fast kernels' medians fall apart by, and
// then the widest stays (of several of the widest width, the preferred one). Rounds that spread too much for their
// medians get more rounds and are judged by which kernel wins most paired rounds, and failing that by their best
// rounds. The program's own filter state is never touched.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "cpu_features.h"
#include "kernel_contract.h"
#include "kernel_registry.h"

namespace firbench {

// Every group kernel built in may be a candidate; room for two at least, so
// that a pair can be timed on every build (the tests time made-up pairs).
inline constexpr std::size_t maxCandidates = std::max<std::size_t>(groupKernelCount, 2);
inline constexpr int maxRounds = 16;

// The settings firbench uses (see calibration.cpp for how they were chosen).
// First calibrationRounds rounds of each candidate; where they do not settle
// the choice, more, up to maxRounds. The calibration takes no round that
// would end more than calibrationBudgetSeconds after it began.
inline constexpr int calibrationRounds = 8;
inline constexpr double calibrationRoundSeconds = 0.002;
inline constexpr double calibrationBudgetSeconds = 0.11;
// The fastest median wins unless it is within this fraction of the widest's
// median: the self-difference band, how far apart the medians of one kernel
// timed against itself fall.
inline constexpr double calibrationBand = 0.015;
// Rounds whose spread (see RoundStats) is not more than this are steady:
// their medians decide. Noisier ones are judged by their paired rounds.
inline constexpr double calibrationNoiseLimit = 0.05;
// Eight steady rounds settle the choice where the gain lies this far from the
// band or further; nearer, the choice waits for more rounds.
inline constexpr double calibrationSettleDistance = 0.025;
// Of rounds that spread, a kernel that wins at least this share of the
// paired rounds (round r of one against round r of the other) is faster.
inline constexpr double calibrationPairedShare = 0.75;
// Where the pairs do not tell either, a kernel whose best round beats the
// other's best by more than this fraction is faster: on a core the
// scheduler shares, a round's rate only ever falls, and the best rounds of
// one kernel timed against itself fell within 2.1% of each other.
inline constexpr double calibrationBestBand = 0.03;

// One kernel's calibration: the rate of each round, in the order they ran.
struct KernelRounds {
    const FilterKernel* kernel = nullptr;
    double ticksPerSecond[maxRounds] = {};
    int rounds = 0;
};

// The median of the rounds' rates, and their spread: the distance between
// the upper and the lower quartile over the median, so that one round that
// another process interrupted moves neither; and the best round's rate.
struct RoundStats {
    double median = 0.0;
    double spread = 0.0;
    double best = 0.0;
};

RoundStats roundStats(const KernelRounds& measured);

// The share of paired rounds that `a` wins against `b`: round r of each, for
// the rounds both have; 0.5 where there are none.
double pairedShare(const KernelRounds& a, const KernelRounds& b);

enum class PickReason {
    onlyCandidate,      // nothing to compare, nothing timed
    widestFastest,      // steady rounds; no narrower kernel has a higher median
    withinBand,         // steady rounds; the fastest narrower one is faster, within the band
    narrowerFaster,     // steady rounds; the fastest narrower one, by more than the band
    widestWinsPairs,    // rounds that spread; the widest wins the paired rounds
    narrowerWinsPairs,  // rounds that spread; the fastest narrower one wins the paired rounds
    widestWinsBest,     // rounds that spread, pairs that do not tell; the widest's best round is faster
    narrowerWinsBest,   // rounds that spread, pairs that do not tell; the narrower one's best round is faster
    cannotTell,         // rounds that spread, pairs and best rounds that do not tell (or a round measured nothing)
};

struct KernelPick {
    std::size_t chosen = 0;  // index into the candidates
    PickReason reason = PickReason::onlyCandidate;
    std::size_t rival = 0;  // the fastest narrower candidate, compared with the widest
    double gain = 0.0;      // the rival's median over the widest's, less 1
    double share = 0.5;     // the share of paired rounds the rival wins
    // Whether more rounds could change the choice: rounds that spread, or a
    // gain nearer the band than calibrationSettleDistance.
    bool unsettled = false;
    double bestGain = 0.0;  // the rival's best round over the widest's, less 1
};

// The value a fraction p of the way through n sorted values (n > 0), by
// linear interpolation between the two nearest ranks (as Python's
// statistics.quantiles with method "inclusive").
double quantile(const double* sorted, int n, double p);

// The decision rule, a plain function of the measured rounds. The last
// candidate is the widest, the one that stays unless another is measurably
// faster; the others come in the registry's order (calibrationOrder). The
// rival is the other one with the highest median, the first of them where
// several share it (a tie gives no reason to prefer one, and the rule must
// name one): the narrowest, and within a width the preferred one. With
// steady rounds (neither spreads more than `noiseLimit`) the rival wins if
// its median beats the widest's by more than `band`; with rounds that
// spread, if it wins at least calibrationPairedShare of their paired rounds,
// or, where neither wins that share, if its best round beats the widest's by
// more than `bestBand`. Otherwise the widest stays.
KernelPick pickKernel(std::span<const KernelRounds> candidates, double band = calibrationBand,
                      double noiseLimit = calibrationNoiseLimit, double bestBand = calibrationBestBand);

// The candidates of a calibration, in the order pickKernel takes them: of
// `kernels` (rows from the narrowest to the widest, within a width in order
// of preference, as the registry's), the group kernels that `features` run,
// in that order, except that the widest, the first of the widest width
// that runs, comes last. As many as fit in `out`; the count.
std::size_t calibrationOrder(std::span<const FilterKernel> kernels, const CpuFeatures& features,
                             std::span<const FilterKernel*> out);

// The timing loop: `rounds` rounds (at most maxRounds) of each candidate,
// each on a scratch filter of its own (the program's state is untouched),
// interleaved and in a rotating order so that a change in clock or load
// falls on all of them; each round advances its filter pass by pass until
// `roundSeconds` have gone by. An untimed round of each goes first. At most
// maxCandidates candidates. Not reentrant: the scratch filters are static.
void timeKernels(std::span<const FilterKernel* const> candidates, std::span<KernelRounds> measured,
                 int rounds = calibrationRounds, double roundSeconds = calibrationRoundSeconds);

// More rounds of the candidates timeKernels measured, in the same rotation,
// until each has `rounds` (at most maxRounds) or the next set of rounds would
// end more than `budgetSeconds` after this call began.
void timeMoreRounds(std::span<KernelRounds> measured, int rounds, double budgetSeconds,
                    double roundSeconds = calibrationRoundSeconds);

// A whole calibration: the candidates (every group kernel this machine runs,
// in calibrationOrder), their rounds when there is more than one, and the
// pick.
struct Calibration {
    KernelRounds candidates[maxCandidates];
    std::size_t count = 0;
    KernelPick pick;
};

void calibrate(const CpuFeatures& features, Calibration& result);

// The kernel a calibration picked; with no group kernel to time, the
// reference kernel.
const FilterKernel* pickedKernel(const Calibration& calibration);

// The kernel the program runs, chosen once at start-up by its main (firbench,
// firbench-kernels and the harness alike): for a build pinned to a kernel's
// name, that kernel, with nothing timed; for "auto", the one calibrate picks,
// with the calibration stored in *shown if given. Null if the pinned kernel
// is not built in or not supported (pinnedKernelProblem says which).
const FilterKernel* startUpKernel(const char* setting, const CpuFeatures& features, Calibration* shown = nullptr);

}  // namespace firbench

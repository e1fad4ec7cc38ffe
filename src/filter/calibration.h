// The measured choice of kernel at start-up.
//
// With FIRBENCH_KERNEL=auto the program does not simply take the widest
// kernel the CPU runs: a 512-bit unit may run no faster than two 256-bit
// ones and at a lower clock, and a virtual machine may advertise registers
// that the host emulates. Before the timed run, each group kernel this
// machine runs advances a scratch filter of its own in short interleaved
// rounds, and the widest is kept unless a narrower one is faster by a clear
// margin in the median of its rounds, and the rounds are steady enough to
// tell. The program's own filter state is never touched.
#pragma once

#include <cstddef>
#include <span>

#include "cpu_features.h"
#include "kernels.h"

namespace firbench {

// As many as the group kernels built in (sse2, avx, avx512 on x86-64).
inline constexpr std::size_t maxCandidates = 3;
inline constexpr int maxRounds = 16;

// The settings firbench uses (see calibration.cpp for how they were chosen).
inline constexpr int calibrationRounds = 8;
inline constexpr double calibrationRoundSeconds = 0.002;
// A narrower kernel must be faster than the widest by more than this
// fraction of the widest's median ...
inline constexpr double calibrationMargin = 0.05;
// ... and neither kernel's rounds may spread more than this (see RoundStats).
inline constexpr double calibrationNoiseLimit = 0.05;

// One kernel's calibration: the rate of each round, in the order they ran.
struct KernelRounds {
    const FilterKernel* kernel = nullptr;
    double ticksPerSecond[maxRounds] = {};
    int rounds = 0;
};

// The median of the rounds' rates, and their spread: the distance between
// the upper and the lower quartile over the median, so that one round that
// another process interrupted moves neither.
struct RoundStats {
    double median = 0.0;
    double spread = 0.0;
};

RoundStats roundStats(const KernelRounds& measured);

enum class PickReason {
    onlyCandidate,   // nothing to compare, nothing timed
    widestFastest,   // no narrower kernel has a higher median
    withinMargin,    // the fastest narrower one is faster, but not by more than the margin
    noisyRounds,     // the fastest narrower one looks faster, but the rounds spread too much to tell
    narrowerFaster,  // the fastest narrower one, by more than the margin
};

struct KernelPick {
    std::size_t chosen = 0;  // index into the candidates
    PickReason reason = PickReason::onlyCandidate;
    std::size_t rival = 0;  // the fastest narrower candidate, compared with the widest
    double gain = 0.0;      // the rival's median over the widest's, less 1
};

// The decision rule, a plain function of the measured rounds. The candidates
// are ordered from the narrowest to the widest; the widest is kept unless the
// narrower one with the highest median beats its median by more than
// `margin`, and neither spreads more than `noiseLimit`. On a loaded machine
// the rounds spread, and the choice falls back to the widest.
KernelPick pickKernel(std::span<const KernelRounds> candidates, double margin = calibrationMargin,
                      double noiseLimit = calibrationNoiseLimit);

// The timing loop: `rounds` rounds (at most maxRounds) of each candidate,
// each on a scratch filter of its own (the program's state is untouched),
// interleaved and in a rotating order so that a change in clock or load
// falls on all of them; each round advances its filter pass by pass until
// `roundSeconds` have gone by. An untimed round of each goes first. At most
// maxCandidates candidates. Not reentrant: the scratch filters are static.
void timeKernels(std::span<const FilterKernel* const> candidates, std::span<KernelRounds> measured,
                 int rounds = calibrationRounds, double roundSeconds = calibrationRoundSeconds);

// A whole calibration: the candidates (every group kernel this machine runs,
// narrowest first), their rounds when there is more than one, and the pick.
struct Calibration {
    KernelRounds candidates[maxCandidates];
    std::size_t count = 0;
    KernelPick pick;
};

void calibrate(const CpuFeatures& features, Calibration& result);

// The kernel firbench runs: the one named by `pinned`, with nothing timed,
// or with "auto" the one calibrate picks (the reference kernel where no
// group kernel runs). Null if the pinned kernel is unknown or not supported.
const FilterKernel* startUpKernel(const char* pinned, const CpuFeatures& features);

// The kernel a calibration picked; with no group kernel to time, the widest
// that runs (the reference kernel).
const FilterKernel* pickedKernel(const Calibration& calibration, const CpuFeatures& features);

}  // namespace firbench

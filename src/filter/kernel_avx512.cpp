// AVX-512F kernel: twenty-four 512-bit register blocks of eight consecutive
// ticks, in four sets of six blocks that share their sample loads.
//
// Lane j of block b holds tick 8b + j of a 192-tick group, and at tap k the
// block multiplies the eight samples 8b - k .. 8b - k + 7 ticks after the
// group's first, loaded as one vector, by h[k] in every lane: each lane adds
// its own 164 products in tap order from +0.0, as the reference kernel does,
// and no lane ever lies outside the taps, so nothing is masked, whatever the
// samples hold.
//
// Block 6q + i of set q (its rank i = 0 .. 5) runs 8i taps ahead of block
// 6q: at step t of a group's round it takes tap t + 8i, and the samples
// 48q - t .. 48q - t + 7 after the group's first, the same for the six
// blocks of the set. A step of the round loads six coefficient vectors
// (each tap written out eight times in a table) and four sample vectors for
// 24 products. Every load is a plain one: in llvm-mca's Zen 4 model a
// broadcast from memory into a register takes a vector pipe, and a {1to8}
// operand costs a load per product. Seven in eight sample vectors cross a
// cache line; on Zen 5 the kernel ran near nine tenths of the peak with one
// sample vector per product or per two, and gained step by step with sets
// of three, four and six (docs/results.md).
//
// Steps 0 .. 123 are shared by all six ranks. From step 164 - 8i on, rank i
// is done with its ticks (stored, then restarted from +0.0) and takes taps
// 0 .. 8i - 1 of the next group, from that group's samples: a step of the
// last 40 then loads a sample vector for each of the two groups. A group
// costs 164 steps of 24 products, one per tap and tick; a call adds the
// upper ranks' first taps before its first group and the lower ranks' last
// ones after its last.
//
// The ramp is written a group ahead: each group's samples while the group
// before runs its first 96 steps, two a step, from integer registers. Vector
// adds and stores cost the products about 2% on Zen 5 for the whole ramp,
// integer stores 0.5% (docs/results.md). Only the first group's samples,
// which the call needs at once, and those of a group that crosses a power
// of two come from vector adds, before the first step.
//
// The same source, built with FIRBENCH_AVX512_BITS 256 and AVX-512VL
// (kernel_avx512vl256.cpp), is the avx512vl256 kernel: the scheme with
// 256-bit registers of four ticks, 96-tick groups of four sets of six
// blocks, each rank four taps ahead of the one before. AVX-512VL's EVEX
// forms of the 256-bit instructions reach 32 registers, which the 24 sums,
// six coefficient vectors and one or two sample vectors take; the avx
// kernel, in the 16 of AVX, gets one load for two products at best.
#if !defined(FIRBENCH_AVX512_BITS)
#define FIRBENCH_AVX512_BITS 512
#define FIRBENCH_AVX512_KERNEL avx512
#endif
#define FIRBENCH_AVX512_QUOTE(name) #name
#define FIRBENCH_AVX512_NAME(name) FIRBENCH_AVX512_QUOTE(name)
#define FIRBENCH_AVX512_PASTE(name, suffix) name##suffix
#define FIRBENCH_AVX512_JOIN(name, suffix) FIRBENCH_AVX512_PASTE(name, suffix)

#if defined(FIRBENCH_EMULATE_AVX512)
// The same source built for a machine without AVX-512, with each intrinsic
// emulated exactly, so that its logic can be tested anywhere.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define FIRBENCH_AVX512_NAMESPACE FIRBENCH_AVX512_JOIN(FIRBENCH_AVX512_KERNEL, _emulated)
#else
#include <immintrin.h>
#define FIRBENCH_AVX512_NAMESPACE FIRBENCH_AVX512_KERNEL
#endif

#include <cstdint>
#include <cstring>

#include "coefficients.h"
#include "kernel_registry.h"

namespace firbench::FIRBENCH_AVX512_NAMESPACE {

namespace {

// The vector of the kernel's width and the instructions it takes.
#if FIRBENCH_AVX512_BITS == 512
using Vector = __m512d;
inline Vector loadAligned(const double* p) { return _mm512_load_pd(p); }
inline Vector loadUnaligned(const double* p) { return _mm512_loadu_pd(p); }
inline void storeUnaligned(double* p, Vector v) { _mm512_storeu_pd(p, v); }
inline Vector add(Vector a, Vector b) { return _mm512_add_pd(a, b); }
inline Vector multiply(Vector a, Vector b) { return _mm512_mul_pd(a, b); }
inline Vector zero() { return _mm512_setzero_pd(); }
inline Vector splat(double x) { return _mm512_set1_pd(x); }
inline Vector laneIndices() { return _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0); }
#elif FIRBENCH_AVX512_BITS == 256
using Vector = __m256d;
inline Vector loadAligned(const double* p) { return _mm256_load_pd(p); }
inline Vector loadUnaligned(const double* p) { return _mm256_loadu_pd(p); }
inline void storeUnaligned(double* p, Vector v) { _mm256_storeu_pd(p, v); }
inline Vector add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
inline Vector multiply(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
inline Vector zero() { return _mm256_setzero_pd(); }
inline Vector splat(double x) { return _mm256_set1_pd(x); }
inline Vector laneIndices() { return _mm256_set_pd(3, 2, 1, 0); }
#else
#error "FIRBENCH_AVX512_BITS is 512 or 256"
#endif

constexpr int lanes = kernelRow(FIRBENCH_AVX512_NAME(FIRBENCH_AVX512_KERNEL)).lanes;
constexpr int groupTicks = kernelRow(FIRBENCH_AVX512_NAME(FIRBENCH_AVX512_KERNEL)).groupTicks;
static_assert(lanes * 64 == FIRBENCH_AVX512_BITS, "doubles of the vector's width");
constexpr int blocks = groupTicks / lanes;
constexpr int ranks = 6;  // blocks of a set, sharing each sample vector
constexpr int sets = blocks / ranks;
constexpr int setTicks = ranks * lanes;
static_assert(sets * setTicks == groupTicks, "a group is whole sets of blocks");

constexpr int lead = lanes;                               // rank i runs lead * i taps ahead of rank 0
constexpr int sharedEnd = tapCount - lead * (ranks - 1);  // steps 0 .. 123: every rank in its group
static_assert(sharedEnd > 0);
constexpr int rampEnd = groupTicks / 2;  // steps 0 .. 95 write the next group's ramp, two samples each
static_assert(rampEnd <= sharedEnd && rampEnd % 2 == 0);

// Row k: h[k] in every lane.
struct TapTable {
    alignas(64) double taps[tapCount][lanes];
};
constexpr TapTable tapTable = [] {
    TapTable table{};
    for (int k = 0; k < tapCount; ++k) {
        for (int j = 0; j < lanes; ++j) table.taps[k][j] = filterCoefficients[k];
    }
    return table;
}();
constexpr auto& taps = tapTable.taps;

// One vector of samples, for every rank of a set that reads it.
inline Vector loadSamples(const double* p) {
    Vector samples = loadUnaligned(p);
#if defined(__GNUC__) && !defined(FIRBENCH_EMULATE_AVX512)
    // In a register: otherwise the compilers fold the load into each
    // multiply that reads it.
    asm("" : "+v"(samples));
#endif
    return samples;
}

inline void addProducts(Vector& sum, Vector samples, Vector tap) { sum = add(sum, multiply(samples, tap)); }

// Step t of a group's round. The ranks below `current` are in `group`, at
// tap t + 8i; the others have moved on to `next`, at tap t + 8i - 164. At
// the ends of a call one of the two is missing, and the ranks in it have
// nothing to do.
template <int current, bool inGroup, bool inNext>
inline void step(Vector (&sums)[blocks], int t, const double* group, const double* next) {
    Vector coefficients[ranks];
#pragma GCC unroll 8
    for (int i = 0; i < ranks; ++i) {
        coefficients[i] = loadAligned(taps[i < current ? t + lead * i : t + lead * i - tapCount]);
    }
#pragma GCC unroll 8
    for (int q = 0; q < sets; ++q) {
        if constexpr (inGroup && current > 0) {
            const Vector samples = loadSamples(group - t + setTicks * q);
#pragma GCC unroll 8
            for (int i = 0; i < current; ++i) addProducts(sums[ranks * q + i], samples, coefficients[i]);
        }
        if constexpr (inNext && current < ranks) {
            const Vector samples = loadSamples(next + tapCount - t + setTicks * q);
#pragma GCC unroll 8
            for (int i = current; i < ranks; ++i) addProducts(sums[ranks * q + i], samples, coefficients[i]);
        }
    }
}

// Steps first .. end - 1. The 124 shared ones go two to an iteration, so
// that the loop's own instructions are spread over 48 products: 3% faster
// on Zen 5 (docs/results.md). A hand-over step loads twice the samples,
// and two of them no longer fit in the registers. Two loops, since GCC 12
// takes no count that depends on a template argument in its unroll pragma.
// GCC 12 honours the pragma only while filterAll stays within its
// max-unrolled-insns: grown by more steps or paths, its shared loops ran one
// step to an iteration, 1% to 2% slower, with nothing else to show for it
// than the instruction budget's rows (docs/results.md). Written out by hand,
// two steps to an iteration, GCC folds the coefficient loads into the
// multiplies, a load per product.
template <int current, bool inGroup, bool inNext, int first, int end>
inline void steps(Vector (&sums)[blocks], const double* group, const double* next) {
    if constexpr (current == ranks) {
        static_assert((end - first) % 2 == 0);
#if defined(__clang__) && FIRBENCH_AVX512_BITS == 256
        // Two 256-bit steps to an iteration, clang 14 keeps a sum on the
        // stack; one to an iteration, none.
#pragma GCC unroll 1
        for (int t = first; t < end; ++t) step<current, inGroup, inNext>(sums, t, group, next);
#else
#pragma GCC unroll 2
        for (int t = first; t < end; ++t) step<current, inGroup, inNext>(sums, t, group, next);
#endif
    } else {
#pragma GCC unroll 1
        for (int t = first; t < end; ++t) step<current, inGroup, inNext>(sums, t, group, next);
    }
}

// samples[i] = first + i for the i < groupTicks of one group, each vector
// from an add that waits on no other.
inline void writeGroupRamp(double* samples, std::int32_t first) {
    const Vector base = add(splat(first), laneIndices());
#pragma GCC unroll 32
    for (int b = 0; b < blocks; ++b) {
        storeUnaligned(samples + lanes * b, add(base, splat(lanes * b)));
    }
}

// The same without the vector unit: the doubles of the integers in one
// binade [2^e, 2^(e+1)) lie evenly apart, 2^(52 - e) in their bit patterns,
// so where a group's samples share one, each is an integer add. Not for
// first <= 0, which has no such binade, nor for a group that crosses a
// power of two.
struct IntegerRamp {
    std::uint64_t bits;  // of the next sample
    std::uint64_t step;
};
// Its own arithmetic rather than <bit>'s, whose functions an unoptimised
// build would define in this file, built for AVX-512.
inline bool integerRamp(std::int32_t first, IntegerRamp& ramp) {
    if (first <= 0) return false;
    const double value = first;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int e = static_cast<int>(bits >> 52) - 1023;  // first lies in [2^e, 2^(e+1))
    if (((static_cast<std::uint32_t>(first) + groupTicks - 1) >> e) != 1) return false;
    ramp = {bits, std::uint64_t{1} << (52 - e)};
    return true;
}

// Shared steps first .. end - 1, two to an iteration as in steps, each step
// also storing two samples of the ramp from `ramp` at rampOut.
template <int first, int end>
inline void rampSteps(Vector (&sums)[blocks], const double* group, double* rampOut, IntegerRamp ramp) {
    static_assert((end - first) % 2 == 0);
#pragma GCC unroll 2
    for (int t = first; t < end; ++t) {
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k) {
            std::memcpy(rampOut + 2 * (t - first) + k, &ramp.bits, sizeof ramp.bits);
            ramp.bits += ramp.step;
        }
        step<ranks, true, false>(sums, t, group, nullptr);
    }
}

// Rank i's ticks are done: into the outputs, and the next ones from +0.0.
inline void finishRank(Vector (&sums)[blocks], double* groupOutputs, int i) {
#pragma GCC unroll 8
    for (int q = 0; q < sets; ++q) {
        storeUnaligned(groupOutputs + setTicks * q + lanes * i, sums[ranks * q + i]);
        sums[ranks * q + i] = zero();
    }
}

// Steps sharedEnd .. 163 of a round, from the one where rank `current` - 1
// moves on: ranks current - 1 .. 0 finish in turn, eight steps apart.
template <int current, bool inGroup, bool inNext>
inline void handOver(Vector (&sums)[blocks], const double* group, const double* next, double* groupOutputs) {
    if constexpr (current > 0) {
        steps<current, inGroup, inNext, tapCount - lead * current, tapCount - lead*(current - 1)>(sums, group, next);
        if constexpr (inGroup) finishRank(sums, groupOutputs, current - 1);
        handOver<current - 1, inGroup, inNext>(sums, group, next, groupOutputs);
    }
}

// Every loop over the blocks is unrolled, so that the sums stay in registers.
// Writes the ramp too, samples[i] = firstSample + i, a group ahead.
void filterAll(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups) {
    // The first group's samples at once, and any other group's that no
    // integer ramp can write: all before the loop, since written at a
    // group's start their constants stayed live through clang's loops and
    // pushed a sum to the stack.
    for (std::int32_t g = 0; g < groups; ++g) {
        IntegerRamp ramp;
        const std::int32_t first = firstSample + groupTicks * g;
        if (g == 0 || !integerRamp(first, ramp)) writeGroupRamp(samples + groupTicks * g, first);
    }
    Vector sums[blocks];
#pragma GCC unroll 32
    for (int b = 0; b < blocks; ++b) sums[b] = zero();
    // The upper ranks' first taps of the first group.
    handOver<ranks - 1, false, true>(sums, nullptr, samples, nullptr);
    for (std::int32_t g = 0; g < groups; ++g) {
        const double* group = samples + groupTicks * g;
        double* groupOutputs = outputs + groupTicks * g;
        // The next group's ramp beside the first shared steps, unless it was
        // written above.
        IntegerRamp ramp;
        if (g + 1 < groups && integerRamp(firstSample + groupTicks * (g + 1), ramp)) {
            rampSteps<0, rampEnd>(sums, group, samples + groupTicks * (g + 1), ramp);
            steps<ranks, true, false, rampEnd, sharedEnd>(sums, group, nullptr);
        } else {
            steps<ranks, true, false, 0, sharedEnd>(sums, group, nullptr);
        }
        finishRank(sums, groupOutputs, ranks - 1);
        if (g + 1 < groups) {
            handOver<ranks - 1, true, true>(sums, group, group + groupTicks, groupOutputs);
        } else {
            handOver<ranks - 1, true, false>(sums, group, nullptr, groupOutputs);
        }
    }
}

}  // namespace

// No lane ever multiplies a sample outside its taps, so non-finite samples
// need no other path.
void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                  bool /*samplesFinite*/) {
    if (groups <= 0) return;
    filterAll(samples, firstSample, outputs, groups);
}

}  // namespace firbench::FIRBENCH_AVX512_NAMESPACE

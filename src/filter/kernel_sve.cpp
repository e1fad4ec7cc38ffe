// SVE kernel: sets of six register blocks of consecutive ticks that share
// their sample loads, at whatever vector length the machine has.
//
// A block is L consecutive ticks, one per lane of one vector register. L
// comes from the machine's vector length (svcntd(), doubles a register),
// read at every call, so that one object runs on every length from 128 to
// 2048 bits: L is the largest power of two of at most svcntd() doubles and
// at most 32, and every load and store is predicated to L lanes (on a
// machine whose length is no power of two, the lanes above L rest). A round
// is S sets of six blocks side by side, as many as a 192-tick group holds
// whole and a set's registers fit:
//
//   128 bits:   L = 2,  S = 2 (eight rounds of 24 ticks a group)
//   256 bits:   L = 4,  S = 2 (four of 48)
//   512 bits:   L = 8,  S = 2 (two of 96)
//   1024 bits:  L = 16, S = 2 (one of 192)
//   2048 bits:  L = 32, S = 1 (one of 192)
//
// Twelve sums, the samples of two steps of both sets and a coefficient pair
// take 17 of the 32 registers, the products a few more (21 in all in the
// 128-bit step loop). Its declaration (kernel_list.inc) gives the shape at
// the smallest length, 128 bits: two doubles a register, and groups of 192
// ticks, whole rounds for every L.
//
// Lane j of rank i (0 .. 5) of set s holds tick L i + j of the set, and at
// tap k the rank multiplies the L samples L i - k .. L i - k + L - 1 ticks
// after the set's first, loaded as one vector, by h[k], then adds the
// product to its sum: each lane adds its own 164 products in tap order from
// +0.0, as the reference kernel does, and no lane ever lies outside the
// taps, so nothing is masked, whatever the samples hold. There is no fused
// multiply-add anywhere: svmul then svadd, and the build's -ffp-contract=off
// keeps them apart.
//
// h[k] reaches every lane by FMUL's indexed form, which takes one element
// of each 128-bit segment of its second operand: LD1RQD loads the pair
// h[k], h[k + 1] into every segment, and the pair serves two steps in a row,
// element 0 the first, element 1 the second. A step pair costs two sample
// loads a set, one coefficient load a rank (shared by the sets), and, with
// two sets, 24 multiplies and 24 adds.
//
// Rank i runs L i taps ahead of rank 0: at step t of a round it takes tap
// t + L i, and the samples -t .. L - 1 - t after its set's first, the same
// for all six ranks of the set: one load for six products. From step
// 164 - L i on, rank i is done with its ticks (stored, then restarted from
// +0.0) and takes taps 0 .. L i - 1 of the next round, from that round's
// samples, as the avx512 kernel's ranks do. L is even, and so is every step
// at which a rank moves on, so the steps go in pairs throughout.
//
// The file is built for plain armv8-a, as the rest of the program is; the
// target pragma below gives each of its functions SVE, as
// __attribute__((target("+sve"))) would one by one. The entry runs only
// where the OS reports SVE (HWCAP_SVE).
#include <arm_sve.h>

#include <cstdint>
#include <utility>

#include "coefficients.h"
#include "kernel_registry.h"

#pragma GCC push_options
#pragma GCC target("+sve")

namespace firbench::sve {

namespace {

constexpr int lanes = kernelRow("sve").lanes;
constexpr int groupTicks = kernelRow("sve").groupTicks;
static_assert(lanes == 2, "the row is the shape of the smallest vector length, 128 bits");
constexpr int ranks = 6;  // blocks of a set, sharing each sample vector

// This file's own copy of the coefficients, which its loops read from
// memory.
constexpr CoefficientCopy taps = copyOfCoefficients();

// Sum n is rank n % ranks of set n / ranks. The vector types have no size,
// so the sums cannot be an array: they travel as a pack of references, sum
// n the n-th.
template <int blockTicks, int sets>
struct Rounds {
    using Sums = std::make_integer_sequence<int, ranks * sets>;
    static constexpr int lead = blockTicks;  // rank i runs lead * i taps ahead of rank 0
    static constexpr int setTicks = ranks * blockTicks;
    static constexpr int roundTicks = sets * setTicks;
    static constexpr int sharedEnd =
        tapCount - lead * (ranks - 1);  // steps 0 .. sharedEnd - 1: every rank in its round
    static_assert(sharedEnd > 0);
    static_assert(lead % 2 == 0 && tapCount % 2 == 0, "the steps go in pairs");
    static_assert(groupTicks % roundTicks == 0, "a group is whole rounds");
    static_assert(sets == 1 || sets == 2, "a step's samples are named for two sets at most");

    // Sum n's two products at a step pair, if its rank `takes` them: with the
    // pair h[k], h[k + 1] of its tap k, sum + samples * h[k], then
    // + samples of the second step * h[k + 1].
    template <int n, bool takes>
    static void addProducts(svfloat64_t& sum, svfloat64_t pair, svfloat64_t first0, svfloat64_t first1,
                            svfloat64_t second0, svfloat64_t second1) {
        if constexpr (takes) {
            constexpr int set = n / ranks;
            const svbool_t all = svptrue_b64();
            sum = svadd_f64_x(all, sum, svmul_lane_f64(set == 0 ? first0 : first1, pair, 0));
            sum = svadd_f64_x(all, sum, svmul_lane_f64(set == 0 ? second0 : second1, pair, 1));
        }
    }

    // Rank i's products at the step pair t, t + 1 from `samples` (the
    // round's own or the next one's), its tap k = t + offset.
    template <int i, bool takes, int... n, class... Sum>
    static void rankPair(std::integer_sequence<int, n...>, svbool_t pg, const double* tap, int offset,
                         const double* samples, Sum&... sums) {
        if constexpr (takes) {
            const svfloat64_t pair = svld1rq_f64(pg, tap + offset);
            const svfloat64_t first0 = svld1_f64(pg, samples);
            const svfloat64_t first1 = sets > 1 ? svld1_f64(pg, samples + setTicks) : svundef_f64();
            const svfloat64_t second0 = svld1_f64(pg, samples - 1);
            const svfloat64_t second1 = sets > 1 ? svld1_f64(pg, samples + setTicks - 1) : svundef_f64();
            (addProducts<n, n % ranks == i>(sums, pair, first0, first1, second0, second1), ...);
        }
    }

    // The step pair t, t + 1 of a round. The ranks below `current` are in
    // `round`, at taps t + lead i and one after; the others have moved on to
    // `next`, at t + lead i - 164. At the ends of a call one of the two is
    // missing, and the ranks in it have nothing to do. The loads of one
    // address are one load: each set's samples serve all six ranks.
    template <int current, bool inRound, bool inNext, int... i, class... Sum>
    static void stepPair(std::integer_sequence<int, i...>, svbool_t pg, int t, const double* round, const double* next,
                         Sum&... sums) {
        const double* tap = taps.h + t;
        (rankPair<i, (i < current ? inRound : inNext)>(Sums{}, pg, tap, i < current ? lead * i : lead * i - tapCount,
                                                       i < current ? round - t : next + tapCount - t, sums...),
         ...);
    }

    // Step pairs first .. end - 1.
    template <int current, bool inRound, bool inNext, int first, int end, class... Sum>
    static void steps(svbool_t pg, const double* round, const double* next, Sum&... sums) {
#pragma GCC unroll 1
        for (int t = first; t < end; t += 2) {
            stepPair<current, inRound, inNext>(std::make_integer_sequence<int, ranks>{}, pg, t, round, next, sums...);
        }
    }

    // Rank `done` of every set has its ticks: into the outputs, and the next
    // ones from +0.0.
    template <int n, int done>
    static void finishIf(svbool_t pg, svfloat64_t& sum, double* roundOutputs) {
        if constexpr (n % ranks == done) {
            svst1_f64(pg, roundOutputs + setTicks * (n / ranks) + lead * done, sum);
            sum = svdup_n_f64(0.0);
        }
    }
    template <int done, int... n, class... Sum>
    static void finishRank(std::integer_sequence<int, n...>, svbool_t pg, double* roundOutputs, Sum&... sums) {
        (finishIf<n, done>(pg, sums, roundOutputs), ...);
    }

    // Steps sharedEnd .. 163 of a round, from the one where rank `current` - 1
    // moves on: ranks current - 1 .. 0 finish in turn, lead steps apart.
    template <int current, bool inRound, bool inNext, class... Sum>
    static void handOver(svbool_t pg, const double* round, const double* next, double* roundOutputs, Sum&... sums) {
        if constexpr (current > 0) {
            steps<current, inRound, inNext, tapCount - lead * current, tapCount - lead*(current - 1)>(pg, round, next,
                                                                                                      sums...);
            if constexpr (inRound) finishRank<current - 1>(Sums{}, pg, roundOutputs, sums...);
            handOver<current - 1, inRound, inNext>(pg, round, next, roundOutputs, sums...);
        }
    }

    // Inlined where the sums are declared, so that they stay in registers.
    template <class... Sum>
    [[gnu::always_inline]] static void run(svbool_t pg, const double* samples, double* outputs, std::int32_t ticks,
                                           Sum&... sums) {
        // The upper ranks' first taps of the first round.
        handOver<ranks - 1, false, true>(pg, nullptr, samples, nullptr, sums...);
        const std::int32_t rounds = ticks / roundTicks;
        for (std::int32_t g = 0; g < rounds; ++g) {
            const double* round = samples + roundTicks * g;
            double* roundOutputs = outputs + roundTicks * g;
            // Each round's addresses from its own start: carried from round to
            // round, every address of the steps below becomes a register of
            // its own (with short rounds, more than there are).
            __asm__("" : "+r"(round), "+r"(roundOutputs));
            steps<ranks, true, false, 0, sharedEnd>(pg, round, nullptr, sums...);
            finishRank<ranks - 1>(Sums{}, pg, roundOutputs, sums...);
            if (g + 1 < rounds) {
                handOver<ranks - 1, true, true>(pg, round, round + roundTicks, roundOutputs, sums...);
            } else {
                handOver<ranks - 1, true, false>(pg, round, nullptr, roundOutputs, sums...);
            }
        }
    }

    // The sums live here, in registers, for the whole call.
    static void filterAll(const double* samples, double* outputs, std::int32_t ticks) {
        const svbool_t pg = svwhilelt_b64(0, blockTicks);
        svfloat64_t s0 = svdup_n_f64(0.0), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
        if constexpr (sets == 1) {
            run(pg, samples, outputs, ticks, s0, s1, s2, s3, s4, s5);
        } else {
            svfloat64_t s6 = s0, s7 = s0, s8 = s0, s9 = s0, s10 = s0, s11 = s0;
            run(pg, samples, outputs, ticks, s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11);
        }
    }
};

// samples[i] = first + i for i < n, a register at a time: integers this
// small are exact as doubles, and so is each sum.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const svbool_t all = svptrue_b64();
    svfloat64_t ramp = svcvt_f64_s64_x(all, svindex_s64(first, 1));
    const double step = static_cast<double>(svcntd());
    for (std::int32_t i = 0; i < n; i += static_cast<std::int32_t>(svcntd())) {
        svst1_f64(svwhilelt_b64(i, n), samples + i, ramp);
        ramp = svadd_n_f64_x(all, ramp, step);
    }
}

}  // namespace

// No lane ever multiplies a sample outside its taps, so non-finite samples
// need no other path.
void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                  bool /*samplesFinite*/) {
    if (groups <= 0) return;
    const std::int32_t ticks = groups * groupTicks;
    writeRamp(samples, firstSample, ticks);
    // Doubles per vector register: 2 at least, the smallest length, which
    // the feature check makes sure of.
    const std::uint64_t doubles = svcntd();
    if (doubles >= 32) {
        Rounds<32, 1>::filterAll(samples, outputs, ticks);
    } else if (doubles >= 16) {
        Rounds<16, 2>::filterAll(samples, outputs, ticks);
    } else if (doubles >= 8) {
        Rounds<8, 2>::filterAll(samples, outputs, ticks);
    } else if (doubles >= 4) {
        Rounds<4, 2>::filterAll(samples, outputs, ticks);
    } else {
        Rounds<2, 2>::filterAll(samples, outputs, ticks);
    }
}

}  // namespace firbench::sve

#pragma GCC pop_options

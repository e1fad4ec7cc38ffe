// RVV 1.0 kernel: sets of six register blocks of consecutive ticks that share
// their sample loads, at whatever vector length the machine has.
//
// A block is L consecutive ticks, one per lane, held in a group of LMUL
// vector registers. Both come from the machine's register length (vlenb),
// read at every call, so that one object runs on every vector length:
//
//   VLEN 128 bits:          L = 8, LMUL 4 (two sets per 96-tick group)
//   VLEN 256 bits:          L = 16, LMUL 4
//   VLEN 512 bits:          L = 16, LMUL 2
//   VLEN 1024 bits and up:  L = 16, LMUL 1 (from 2048 bits, half a register or less)
//
// Six sums, the samples and one product take eight register groups, so LMUL
// stays at most 4; blocks of 16 ticks keep the lead of the ranks below (L
// taps each) short against the 164 taps. The registry's row gives the shape
// at the smallest length the vector extension allows, 128 bits: two doubles
// a register, and groups of 96 ticks, a whole number of sets for either L.
//
// Lane j of rank i (0 .. 5) of a set holds tick L i + j of the set, and at
// tap k the rank multiplies the L samples L i - k .. L i - k + L - 1 ticks
// after the set's first, loaded as one vector, by h[k] from a scalar
// register (vfmul.vf), then adds the product to its sum (vfadd.vv): each lane
// adds its own 164 products in tap order from +0.0, as the reference kernel
// does, and no lane ever lies outside the taps, so nothing is masked,
// whatever the samples hold. There is no fused multiply-add anywhere.
//
// Rank i runs L i taps ahead of rank 0: at step t of a set's round it takes
// tap t + L i, and the samples -t .. L - 1 - t after the set's first, the
// same for all six ranks: one load for six products. From step 164 - L i on,
// rank i is done with its ticks (stored, then restarted from +0.0) and takes
// taps 0 .. L i - 1 of the next set, from that set's samples, as the avx512
// kernel's ranks do.
#include <riscv_vector.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "coefficients.h"
#include "kernel_registry.h"

namespace firbench::rvv {

namespace {

constexpr int lanes = kernelRow("rvv").lanes;
constexpr int groupTicks = kernelRow("rvv").groupTicks;
static_assert(lanes == 2, "the row is the shape of the smallest vector length, 128 bits");
constexpr int ranks = 6;  // blocks of a set, sharing each sample vector

// This file's own copy of the coefficients, which its loops read from
// memory.
constexpr CoefficientCopy taps = copyOfCoefficients();

// A block's register group, LMUL registers of doubles, and what the kernel
// puts into one: samples from memory, or one value in every lane.
struct OneRegister {
    using Vector = vfloat64m1_t;
    static Vector load(const double* p, std::size_t vl) { return __riscv_vle64_v_f64m1(p, vl); }
    static Vector splat(double x, std::size_t vl) { return __riscv_vfmv_v_f_f64m1(x, vl); }
};
struct TwoRegisters {
    using Vector = vfloat64m2_t;
    static Vector load(const double* p, std::size_t vl) { return __riscv_vle64_v_f64m2(p, vl); }
    static Vector splat(double x, std::size_t vl) { return __riscv_vfmv_v_f_f64m2(x, vl); }
};
struct FourRegisters {
    using Vector = vfloat64m4_t;
    static Vector load(const double* p, std::size_t vl) { return __riscv_vle64_v_f64m4(p, vl); }
    static Vector splat(double x, std::size_t vl) { return __riscv_vfmv_v_f_f64m4(x, vl); }
};

// The vector types have no size, so the six sums cannot be an array: they
// travel as a pack of references, rank i's the i-th.
template <class Registers, int blockTicks>
struct Sets {
    using Vector = typename Registers::Vector;
    using Ranks = std::make_integer_sequence<int, ranks>;
    static constexpr std::size_t vl = blockTicks;
    static constexpr int lead = blockTicks;  // rank i runs lead * i taps ahead of rank 0
    static constexpr int setTicks = ranks * blockTicks;
    static constexpr int sharedEnd = tapCount - lead * (ranks - 1);  // steps 0 .. sharedEnd - 1: every rank in its set
    static_assert(sharedEnd > 0);
    static_assert(groupTicks % setTicks == 0, "a group is whole sets");

    // +0.0 in every lane, made afresh each time: the compiler would keep a
    // single zero for every restart of a rank, which takes a ninth register
    // group and so a place on the stack.
    static Vector zero() {
        double z = 0.0;
        asm volatile("" : "+f"(z));
        return Registers::splat(z, vl);
    }

    // Rank i's product at a step, if it `takes` one: sum + samples * h[k],
    // k = the step's tap t + offset.
    template <bool takes>
    static void addProduct(Vector& sum, Vector samples, const double* tap, int offset) {
        if constexpr (takes) sum = __riscv_vfadd(sum, __riscv_vfmul(samples, tap[offset], vl), vl);
    }

    // Step t of a set's round. The ranks below `current` are in `set`, at tap
    // t + lead i; the others have moved on to `next`, at tap t + lead i - 164.
    // At the ends of a call one of the two is missing, and the ranks in it
    // have nothing to do.
    template <int current, bool inSet, bool inNext, int... i, class... Sums>
    static void step(std::integer_sequence<int, i...>, int t, const double* set, const double* next, Sums&... sums) {
        const double* tap = taps.h + t;
        if constexpr (inSet && current > 0) {
            const Vector samples = Registers::load(set - t, vl);
            (addProduct<(i < current)>(sums, samples, tap, lead * i), ...);
        }
        if constexpr (inNext && current < ranks) {
            const Vector samples = Registers::load(next + tapCount - t, vl);
            (addProduct<(i >= current)>(sums, samples, tap, lead * i - tapCount), ...);
        }
    }

    // Steps first .. end - 1.
    template <int current, bool inSet, bool inNext, int first, int end, class... Sums>
    static void steps(const double* set, const double* next, Sums&... sums) {
#pragma GCC unroll 1
        for (int t = first; t < end; ++t) step<current, inSet, inNext>(Ranks{}, t, set, next, sums...);
    }

    // Rank `done` has its ticks: into the outputs, and the next ones from +0.0.
    template <int i, int done>
    static void finishIf(Vector& sum, double* setOutputs) {
        if constexpr (i == done) {
            __riscv_vse64(setOutputs + lead * i, sum, vl);
            sum = zero();
        }
    }
    template <int done, int... i, class... Sums>
    static void finishRank(std::integer_sequence<int, i...>, double* setOutputs, Sums&... sums) {
        (finishIf<i, done>(sums, setOutputs), ...);
    }

    // Steps sharedEnd .. 163 of a round, from the one where rank `current` - 1
    // moves on: ranks current - 1 .. 0 finish in turn, lead steps apart.
    template <int current, bool inSet, bool inNext, class... Sums>
    static void handOver(const double* set, const double* next, double* setOutputs, Sums&... sums) {
        if constexpr (current > 0) {
            steps<current, inSet, inNext, tapCount - lead * current, tapCount - lead*(current - 1)>(set, next, sums...);
            if constexpr (inSet) finishRank<current - 1>(Ranks{}, setOutputs, sums...);
            handOver<current - 1, inSet, inNext>(set, next, setOutputs, sums...);
        }
    }

    static void filterAll(const double* samples, double* outputs, std::int32_t ticks) {
        Vector s0 = zero(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
        // The upper ranks' first taps of the first set.
        handOver<ranks - 1, false, true>(nullptr, samples, nullptr, s0, s1, s2, s3, s4, s5);
        const std::int32_t sets = ticks / setTicks;
        for (std::int32_t g = 0; g < sets; ++g) {
            const double* set = samples + setTicks * g;
            double* setOutputs = outputs + setTicks * g;
            steps<ranks, true, false, 0, sharedEnd>(set, nullptr, s0, s1, s2, s3, s4, s5);
            finishRank<ranks - 1>(Ranks{}, setOutputs, s0, s1, s2, s3, s4, s5);
            if (g + 1 < sets) {
                handOver<ranks - 1, true, true>(set, set + setTicks, setOutputs, s0, s1, s2, s3, s4, s5);
            } else {
                handOver<ranks - 1, true, false>(set, nullptr, setOutputs, s0, s1, s2, s3, s4, s5);
            }
        }
    }
};

// samples[i] = first + i for i < n, as many at a time as eight registers
// hold: integers this small are exact as doubles, and so is each sum.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const std::size_t most = __riscv_vsetvlmax_e64m8();
    vfloat64m8_t ramp =
        __riscv_vfadd(__riscv_vfcvt_f(__riscv_vid_v_u64m8(most), most), static_cast<double>(first), most);
    for (std::int32_t i = 0; i < n;) {
        const std::size_t vl = __riscv_vsetvl_e64m8(static_cast<std::size_t>(n - i));
        __riscv_vse64(samples + i, ramp, vl);
        ramp = __riscv_vfadd(ramp, static_cast<double>(vl), most);
        i += static_cast<std::int32_t>(vl);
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
    // Bytes per vector register: 16 at least, the vector extension's
    // smallest length, which the feature check makes sure of.
    const std::size_t vlenb = __riscv_vlenb();
    if (vlenb >= 128) {
        Sets<OneRegister, 16>::filterAll(samples, outputs, ticks);
    } else if (vlenb == 64) {
        Sets<TwoRegisters, 16>::filterAll(samples, outputs, ticks);
    } else if (vlenb == 32) {
        Sets<FourRegisters, 16>::filterAll(samples, outputs, ticks);
    } else {
        Sets<FourRegisters, 8>::filterAll(samples, outputs, ticks);
    }
}

}  // namespace firbench::rvv

// The loop every peak probe runs, for one width: independent chains of
// multiplies and chains of adds, each held in a register of its own, with
// no load, no store and no constant beside them. Each step of a round gives
// every chain one operation:
//
//   a[i] = a[i] + m[i];   m[i] = m[i] * m[i];
//
// so that the adds and the multiplies of one step are independent of each
// other and each chain waits only on its own last result. The multiply
// chains start at 1 and stay there, the add chains count the steps: no value
// overflows, goes subnormal or repeats another chain's, and none needs a
// register for a factor or a term, so that the chains alone fill the file.
//
// How many chains: enough for two pipes of each kind at four cycles of
// latency, the longest among recent x86-64 and Arm cores (Skylake's adds and
// multiplies): eight of each, which is a whole file of sixteen registers
// (SSE2 and AVX without AVX-512, IBM Z's floating-point registers). Where the
// file holds 32 or more (AVX-512, AArch64, POWER's VSX, the IBM Z vector
// facility), twelve of each, for three pipes or six cycles. Zen 5 needs the
// margin: though its adds take two cycles and its multiplies three, its
// chains of this loop ran as if each took four, so that six of each reached
// 0.75 of its limit, seven 0.83, eight 0.92 to 0.96 and ten or more all of it
// (x86-64 builds therefore run the probes of 32 registers where AVX-512 is
// there, see harness/CMakeLists.txt).
//
// The empty asm after every operation ties its chain to a register and
// hides its value, so that the compiler computes every step as written and
// in order, cannot pack scalar chains into one vector, and needs no register
// beyond the chains' (with one asm per round, or one per step after both
// operations, GCC moved or spilled chains in the 16-register probes, and
// clang packed the scalar adds into vectors). Everything here has internal
// linkage: each probe's object is built for its own instruction set, and
// must define nothing but its entry (.ci/check-isa-symbols).
#pragma once

#include <cstdint>

namespace firbench_bench {
namespace {

// One double, or FIRBENCH_PEAK_LANES of them in a vector register (GCC and
// clang vector extensions, which every target's compiler maps onto its own
// registers and instructions).
template <int lanes>
struct PeakValue {
    using Type __attribute__((vector_size(lanes * sizeof(double)))) = double;
};
template <>
struct PeakValue<1> {
    using Type = double;
};

// The register constraint and the size of the file a chain lives in, for
// scalars and for vectors on each architecture the probes are built for. On
// x86-64, AVX-512F gives scalars and 512-bit vectors all 32 registers, and
// AVX-512VL the 128-bit and 256-bit ones too; SSE2 and AVX alone have 16.
#if defined(__x86_64__)
#if defined(__AVX512F__)
#define FIRBENCH_PEAK_SCALAR "+v"
constexpr int peakScalarRegisters = 32;
#else
#define FIRBENCH_PEAK_SCALAR "+x"
constexpr int peakScalarRegisters = 16;
#endif
#if defined(__AVX512VL__)
#define FIRBENCH_PEAK_VECTOR "+v"
constexpr int peakVectorRegisters = 32;
#elif defined(__AVX512F__)
// A 512-bit vector may take any of the 32; a narrower one only the first 16.
#define FIRBENCH_PEAK_VECTOR "+v"
#define FIRBENCH_PEAK_NARROW_VECTOR "+x"
constexpr int peakVectorRegisters = 32;
#else
#define FIRBENCH_PEAK_VECTOR "+x"
constexpr int peakVectorRegisters = 16;
#endif
#elif defined(__aarch64__)
#define FIRBENCH_PEAK_SCALAR "+w"
#define FIRBENCH_PEAK_VECTOR "+w"
constexpr int peakScalarRegisters = 32, peakVectorRegisters = 32;
#elif defined(__powerpc64__)
#define FIRBENCH_PEAK_SCALAR "+d"
#define FIRBENCH_PEAK_VECTOR "+wa"
constexpr int peakScalarRegisters = 32, peakVectorRegisters = 64;
#elif defined(__s390x__)
#define FIRBENCH_PEAK_SCALAR "+f"
#define FIRBENCH_PEAK_VECTOR "+v"
constexpr int peakScalarRegisters = 16, peakVectorRegisters = 32;
#elif defined(__riscv)
// Scalars alone: the vector probe has a loop of its own (peak_rvv.cpp).
#define FIRBENCH_PEAK_SCALAR "+f"
#define FIRBENCH_PEAK_VECTOR "+vr"
constexpr int peakScalarRegisters = 32, peakVectorRegisters = 32;
#else
#error "no peak probe for this architecture: name its registers here"
#endif
#if !defined(FIRBENCH_PEAK_NARROW_VECTOR)
#define FIRBENCH_PEAK_NARROW_VECTOR FIRBENCH_PEAK_VECTOR
constexpr bool peakNarrowVectorsShort = false;
#else
constexpr bool peakNarrowVectorsShort = true;  // 16 registers below 512 bits
#endif

// The registers a chain of this many lanes may use.
constexpr int peakRegisters(int lanes) {
    if (lanes == 1) return peakScalarRegisters;
    return lanes < 8 && peakNarrowVectorsShort ? 16 : peakVectorRegisters;
}

template <typename Value>
inline __attribute__((always_inline)) void inRegister(Value& value) {
    if constexpr (sizeof(Value) == sizeof(double)) {
        asm volatile("" : FIRBENCH_PEAK_SCALAR(value));
    } else if constexpr (sizeof(Value) < 64) {
        asm volatile("" : FIRBENCH_PEAK_NARROW_VECTOR(value));
    } else {
        asm volatile("" : FIRBENCH_PEAK_VECTOR(value));
    }
}

// Chains of each kind for a file of this many registers (see above).
constexpr int peakChains(int registers) { return registers >= 32 ? 12 : 8; }

// Each thread's own: the all-core probes run on many threads at once.
thread_local volatile double peakSink;

// Runs `rounds` rounds and returns the multiply-adds they amount to: one per
// chain and step (a multiply and an add), times the lanes.
template <int lanes>
std::int64_t spinChains(std::int64_t rounds) {
    using Value = typename PeakValue<lanes>::Type;
    constexpr int chains = peakChains(peakRegisters(lanes));
    constexpr int steps = chains == 8 ? 8 : 4;  // 64 or 48 operations of each kind per round
    Value m[chains], a[chains];
#pragma GCC unroll 16
    for (int i = 0; i < chains; ++i) {
        m[i] = Value{} + 1.0;
        a[i] = Value{};
        inRegister(m[i]);
        inRegister(a[i]);
    }
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
        for (int s = 0; s < steps; ++s) {
#pragma GCC unroll 16
            for (int i = 0; i < chains; ++i) {
                a[i] = a[i] + m[i];
                inRegister(a[i]);
                m[i] = m[i] * m[i];
                inRegister(m[i]);
            }
        }
    }
    Value sum = m[0];
#pragma GCC unroll 16
    for (int i = 0; i < chains; ++i) sum = sum + a[i];
    if constexpr (lanes == 1) {
        peakSink = sum;
    } else {
        peakSink = sum[0];
    }
    return rounds * steps * chains * lanes;
}

}  // namespace
}  // namespace firbench_bench

// SSE2 kernel: two ticks per 128-bit register, twelve registers of ticks at
// once, arranged so that each loaded pair of samples feeds two of them.
//
// Block b holds ticks 2b, 2b + 1 of the group; at tap t both lanes take h[t]
// times the samples 2b - t, 2b + 1 - t, so each lane adds its 164 products in
// tap order and no lane ever lies outside the taps (no masks, finite samples
// or not). Block 2p + 1 runs two taps ahead of block 2p: at step e they take
// taps e and e + 2 and the same pair of samples, 4p - e, loaded once. The
// pairs are first written out aligned, one per sample, so that no load splits
// a cache line. Two-operand SSE2 costs a copy per shared pair.
#include <emmintrin.h>

#include <cstdint>

#include "coefficients.h"
#include "kernel_registry.h"

namespace firbench::sse2 {

namespace {

constexpr int lanes = kernelRow("sse2").lanes;
constexpr int groupTicks = kernelRow("sse2").groupTicks;
constexpr int pairTicks = 2 * lanes;  // two register blocks
constexpr int pairs = groupTicks / pairTicks;
static_assert(lanes == 2 && pairs == 6 && pairs * pairTicks == groupTicks,
              "the assembly below holds six pairs of two-lane blocks");
constexpr int lead = 2;                       // taps the odd block of a pair runs ahead
constexpr int sharedSteps = tapCount - lead;  // steps 0 .. 161 feed both blocks
static_assert(sharedSteps % 2 == 0, "the shared steps run two per round");

struct alignas(16) Pair {
    double lane[2];
};

// h[t] in both lanes, so that no shuffle is needed, in reverse order: entry
// 163 - t holds h[t], so that the coefficients' addresses fall with the step
// as the samples' do and one index serves both.
struct ReversedTable {
    Pair entry[tapCount];
};
constexpr ReversedTable buildReversedTable() {
    ReversedTable table{};
    for (int t = 0; t < tapCount; ++t) table.entry[tapCount - 1 - t] = {{filterCoefficients[t], filterCoefficients[t]}};
    return table;
}
constexpr ReversedTable reversed = buildReversedTable();

// The sample pairs of up to batchGroups groups whose first sample is s[0]:
// entry x + 163 holds s[x], s[x + 1], for x = -163 .. ticks - 2. Each group
// writes the pairs of its own samples just before it reads them.
constexpr int batchGroups = 28;
struct PairTable {
    Pair entry[batchGroups * groupTicks + tapCount - 2];
};

// Pairs first .. last.
inline void fillPairs(PairTable& table, const double* s, int first, int last) {
#pragma GCC unroll 4
    for (int x = first; x <= last; ++x) _mm_store_pd(table.entry[x + tapCount - 1].lane, _mm_loadu_pd(s + x));
}

// Tap t for one block of every pair: block p takes at[4p].
inline void addTap(__m128d (&sums)[pairs], const Pair* at, const Pair* table, int t) {
    const __m128d h = _mm_load_pd(table[tapCount - 1 - t].lane);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) sums[p] = _mm_add_pd(sums[p], _mm_mul_pd(_mm_load_pd(at[pairTicks * p].lane), h));
}

// Steps 0 .. 161 of the group whose pair x is group[x]. With index = 2 (162 -
// e), the pairs of step e lie at samples + 8 index + 64 p bytes, and h[e],
// h[e + 2] at table + 8 index + 16 and - 16: base plus scaled index plus a
// constant, with the index the loop's one counter.
#if defined(__GNUC__)
// In assembly: GCC, given intrinsics, renames the sums across the two steps
// of a round and spills them, or without the rounds spends an extra
// instruction per step on the loop. xmm12 holds the pair, xmm13 its copy,
// xmm14 and xmm15 the coefficients; the last pair multiplies into those.
// One instruction a line:
// clang-format off
#define FIRBENCH_SSE2_PAIR(offset, even, odd)        \
    "movapd " #offset "(%[s],%[i],8), %%xmm12\n\t"   \
    "movapd %%xmm14, %%xmm13\n\t"                    \
    "mulpd %%xmm12, %%xmm13\n\t"                     \
    "mulpd %%xmm15, %%xmm12\n\t"                     \
    "addpd %%xmm13, %[" #even "]\n\t"                \
    "addpd %%xmm12, %[" #odd "]\n\t"
#define FIRBENCH_SSE2_STEP(k)                        \
    "movapd 16-16*" #k "(%[t],%[i],8), %%xmm14\n\t"  \
    "movapd -16-16*" #k "(%[t],%[i],8), %%xmm15\n\t" \
    FIRBENCH_SSE2_PAIR(-16 * k, e0, o0)              \
    FIRBENCH_SSE2_PAIR(64 - 16 * k, e1, o1)          \
    FIRBENCH_SSE2_PAIR(128 - 16 * k, e2, o2)         \
    FIRBENCH_SSE2_PAIR(192 - 16 * k, e3, o3)         \
    FIRBENCH_SSE2_PAIR(256 - 16 * k, e4, o4)         \
    "movapd 320-16*" #k "(%[s],%[i],8), %%xmm12\n\t" \
    "mulpd %%xmm12, %%xmm14\n\t"                     \
    "mulpd %%xmm12, %%xmm15\n\t"                     \
    "addpd %%xmm14, %[e5]\n\t"                       \
    "addpd %%xmm15, %[o5]\n\t"
// clang-format on

inline void addSharedSteps(__m128d (&even)[pairs], __m128d (&odd)[pairs], const Pair* group, const Pair* table) {
    std::intptr_t index = 2 * sharedSteps;
    __asm__("1:\n\t"                                     //
            FIRBENCH_SSE2_STEP(0) FIRBENCH_SSE2_STEP(1)  // steps e and e + 1
            "sub $4, %[i]\n\t"                           //
            "jnz 1b"
            : [e0] "+x"(even[0]), [e1] "+x"(even[1]), [e2] "+x"(even[2]), [e3] "+x"(even[3]), [e4] "+x"(even[4]),
              [e5] "+x"(even[5]), [o0] "+x"(odd[0]), [o1] "+x"(odd[1]), [o2] "+x"(odd[2]), [o3] "+x"(odd[3]),
              [o4] "+x"(odd[4]), [o5] "+x"(odd[5]), [i] "+r"(index)
            : [s] "r"(group - sharedSteps), [t] "r"(table)
            : "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
}
#undef FIRBENCH_SSE2_STEP
#undef FIRBENCH_SSE2_PAIR
#else
inline void addSharedSteps(__m128d (&even)[pairs], __m128d (&odd)[pairs], const Pair* group, const Pair* table) {
    for (int e = 0; e < sharedSteps; ++e) {
        const __m128d evenH = _mm_load_pd(table[tapCount - 1 - e].lane);
        const __m128d oddH = _mm_load_pd(table[tapCount - 1 - e - lead].lane);
        for (int p = 0; p < pairs; ++p) {
            const __m128d pair = _mm_load_pd(group[pairTicks * p - e].lane);
            even[p] = _mm_add_pd(even[p], _mm_mul_pd(pair, evenH));
            odd[p] = _mm_add_pd(odd[p], _mm_mul_pd(pair, oddH));
        }
    }
}
#endif

// One group, whose pair x (x = -163 .. 22) is group[x].
inline void filterGroup(const Pair* group, const Pair* table, double* outputs) {
    __m128d even[pairs], odd[pairs];
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) even[p] = odd[p] = _mm_setzero_pd();

    addTap(odd, group + lead, table, 0);  // steps -2 and -1: the odd blocks' taps 0 and 1
    addTap(odd, group + lead - 1, table, 1);
    addSharedSteps(even, odd, group, table);
    // The odd blocks are done: out first, so that the even blocks' last taps
    // have registers to spare (clang spills two sums otherwise).
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) _mm_storeu_pd(outputs + pairTicks * p + 2, odd[p]);
    addTap(even, group - (tapCount - 2), table, tapCount - 2);  // the even blocks' taps 162 and 163
    addTap(even, group - (tapCount - 1), table, tapCount - 1);
#pragma GCC unroll 8
    for (int p = 0; p < pairs; ++p) _mm_storeu_pd(outputs + pairTicks * p, even[p]);
}

// samples[i] = first + i for i < n, n a multiple of 8: four chains of two
// that each add 8.0 per step, exact for integers this small.
void writeRamp(double* samples, std::int32_t first, std::int32_t n) {
    const __m128d step = _mm_set1_pd(8.0);
    const double s = first;
    __m128d r0 = _mm_set_pd(s + 1, s), r1 = _mm_set_pd(s + 3, s + 2);
    __m128d r2 = _mm_set_pd(s + 5, s + 4), r3 = _mm_set_pd(s + 7, s + 6);
    for (std::int32_t i = 0; i < n; i += 8) {
        _mm_storeu_pd(samples + i, r0);
        _mm_storeu_pd(samples + i + 2, r1);
        _mm_storeu_pd(samples + i + 4, r2);
        _mm_storeu_pd(samples + i + 6, r3);
        r0 = _mm_add_pd(r0, step);
        r1 = _mm_add_pd(r1, step);
        r2 = _mm_add_pd(r2, step);
        r3 = _mm_add_pd(r3, step);
    }
}
static_assert(groupTicks % 8 == 0);

}  // namespace

void filterGroups(double* samples, std::int32_t firstSample, double* outputs, std::int32_t groups,
                  bool /*samplesFinite*/) {
    writeRamp(samples, firstSample, groups * groupTicks);
    const Pair* table = reversed.entry;
#if defined(__GNUC__)
    // A register, not a constant to fold: GCC would otherwise build each
    // broadcast coefficient of the edge taps from a scalar with a shuffle.
    __asm__("" : "+r"(table));
#endif
    PairTable pairTable;
    for (std::int32_t first = 0; first < groups; first += batchGroups) {
        const std::int32_t count = groups - first < batchGroups ? groups - first : batchGroups;
        const double* batch = samples + first * groupTicks;
        fillPairs(pairTable, batch, 1 - tapCount, -2);
        for (std::int32_t g = 0; g < count; ++g) {
            fillPairs(pairTable, batch, g * groupTicks - 1, g * groupTicks + groupTicks - 2);
            filterGroup(pairTable.entry + tapCount - 1 + g * groupTicks, table, outputs + (first + g) * groupTicks);
        }
    }
}

}  // namespace firbench::sse2

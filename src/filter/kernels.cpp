// Running a group kernel over a call, and choosing the kernel for this
// machine.
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filter.h"

#if defined(FIRBENCH_X86_64)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace firbench {

namespace {

constexpr std::int32_t olderSamples = tapCount - 1;

// Ticks per pass of a group kernel: a multiple of every groupTicks, small
// enough for the samples of a pass to stay in the first-level cache.
constexpr std::int32_t chunkTicks = 1344;

// The samples of one pass, after the 163 that came before them, and the
// outputs of a pass that wraps around the end of the output ring.
alignas(64) double chunkSamples[olderSamples + chunkTicks];
alignas(64) double chunkOutputs[chunkTicks];

constexpr FilterKernel kernels[] = {
    {"plain", 1, nullptr, nullptr},
#if defined(FIRBENCH_X86_64)
    {"sse2", sse2::groupTicks, sse2::filterGroups, &CpuFeatures::sse2},
    {"avx2", avx2::groupTicks, avx2::filterGroups, &CpuFeatures::avx2},
    {"avx512", avx512::groupTicks, avx512::filterGroups, &CpuFeatures::avx512f},
#endif
#if defined(FIRBENCH_AARCH64)
    {"neon", neon::groupTicks, neon::filterGroups, &CpuFeatures::neon},
#endif
};

static_assert(std::all_of(std::begin(kernels), std::end(kernels),
                          [](const FilterKernel& k) { return chunkTicks % k.groupTicks == 0; }));

const FilterKernel* active = nullptr;

#if defined(FIRBENCH_X86_64)
void cpuid(unsigned leaf, unsigned subleaf, unsigned (&regs)[4]) {
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(r[i]);
#else
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#endif
}

// The register state the operating system saves on a context switch (XCR0).
std::uint64_t osSavedState() {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
#endif
}
#endif

}  // namespace

CpuFeatures detectCpuFeatures() {
    CpuFeatures features;
#if defined(FIRBENCH_X86_64)
    features.sse2 = true;  // part of x86-64
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    cpuid(1, 0, r);
    const bool osxsave = (r[2] >> 27) & 1;
    const bool avx = (r[2] >> 28) & 1;
    if (!osxsave || !avx || maxLeaf < 7) return features;
    const std::uint64_t xcr0 = osSavedState();
    constexpr std::uint64_t ymmState = 0x6;   // SSE and AVX registers
    constexpr std::uint64_t zmmState = 0xE0;  // opmask, upper ZMM halves, ZMM16-31
    cpuid(7, 0, r);
    const bool avx2 = (r[1] >> 5) & 1;
    const bool avx512f = (r[1] >> 16) & 1;
    features.avx2 = avx2 && (xcr0 & ymmState) == ymmState;
    features.avx512f = features.avx2 && avx512f && (xcr0 & zmmState) == zmmState;
#endif
#if defined(FIRBENCH_AARCH64)
    features.neon = true;  // part of AArch64
#endif
    return features;
}

void fillCoefficientWindows(int lanes, double* windows, std::uint64_t* insideMasks) {
    for (int w = 0; w < tapCount + lanes - 1; ++w) {
        for (int j = 0; j < lanes; ++j) {
            const int tap = w - (lanes - 1) + j;
            const bool inside = tap >= 0 && tap < tapCount;
            windows[w * lanes + j] = inside ? filterCoefficients[tap] : 0.0;
            if (insideMasks != nullptr) insideMasks[w * lanes + j] = inside ? ~std::uint64_t{0} : 0;
        }
    }
}

std::span<const FilterKernel> builtKernels() { return kernels; }

bool kernelRuns(const FilterKernel& kernel, const CpuFeatures& features) {
    return kernel.needs == nullptr || features.*kernel.needs;
}

const FilterKernel* chooseKernel(const char* pinned, const CpuFeatures& features) {
    const bool automatic = std::strcmp(pinned, "auto") == 0;
    const FilterKernel* chosen = nullptr;
    for (const FilterKernel& kernel : kernels) {
        if (automatic ? kernelRuns(kernel, features) : std::strcmp(kernel.name, pinned) == 0) chosen = &kernel;
    }
    if (chosen != nullptr && !kernelRuns(*chosen, features)) return nullptr;
    return chosen;
}

const FilterKernel* activeKernel() {
    if (active == nullptr) {
        active = chooseKernel("auto", detectCpuFeatures());
    }
    return active;
}

void setActiveKernel(const FilterKernel* kernel) { active = kernel; }

void advanceWith(const FilterKernel& kernel, std::int32_t ticks) {
    if (ticks <= 0) return;
    if (kernel.filterGroups == nullptr) {
        plain::advance(0, ticks);
        return;
    }

    // The sample written t ticks before this call sits t slots above the
    // write position.
    const std::int32_t firstWritePos = historyWritePos;
    bool samplesFinite = true;  // the ramp always is; the history may not be
    for (std::int32_t t = 1; t <= olderSamples; ++t) {
        const double sample = sampleHistory[(firstWritePos + t) & historyMask];
        chunkSamples[olderSamples - t] = sample;
        samplesFinite = samplesFinite && std::isfinite(sample);
    }

    const std::int32_t grouped = ticks - ticks % kernel.groupTicks;
    std::int32_t outPos = outputPos;
    for (std::int32_t done = 0; done < grouped;) {
        const std::int32_t n = std::min(chunkTicks, grouped - done);
        for (std::int32_t i = 0; i < n; ++i) chunkSamples[olderSamples + i] = static_cast<double>(done + i);
        // Straight into the output ring, unless the pass wraps around its end.
        const std::int32_t beforeWrap = std::min(n, outputSize - outPos);
        double* outputs = beforeWrap == n ? outputHistory + outPos : chunkOutputs;
        kernel.filterGroups(chunkSamples + olderSamples, outputs, n / kernel.groupTicks, samplesFinite);
        if (outputs == chunkOutputs) {
            std::memcpy(outputHistory + outPos, chunkOutputs, sizeof(double) * beforeWrap);
            std::memcpy(outputHistory, chunkOutputs + beforeWrap, sizeof(double) * (n - beforeWrap));
        }
        outPos = (outPos + n) & outputMask;

        // The newest 163 samples are the older ones of the next pass: all of
        // them from the ramp once a pass has had that many.
        std::memmove(chunkSamples, chunkSamples + n, sizeof(double) * olderSamples);
        samplesFinite = samplesFinite || n >= olderSamples;
        done += n;
    }

    // Nothing reads the sample ring during a call, so only the samples that
    // stay in it are stored: tick k of the call writes slot firstWritePos - k.
    for (std::int32_t k = std::max(0, grouped - historySize); k < grouped; ++k) {
        sampleHistory[(firstWritePos - k) & historyMask] = static_cast<double>(k);
    }
    historyWritePos = (firstWritePos - grouped) & historyMask;
    outputPos = outPos;
    tickCount += grouped;
    operationCount += static_cast<std::int64_t>(grouped) * tapCount;

    // Fewer ticks than a group are left: one at a time.
    plain::advance(grouped, ticks - grouped);
}

}  // namespace firbench

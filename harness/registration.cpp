// The registration of the benchmarks (registration.h).
#include "registration.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "clock.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "harness_names.h"
#include "host.h"
#include "paired.h"
#include "paired_benchmarks.h"
#include "peak.h"

namespace firbench_bench {

std::FILE* progressFile = nullptr;

namespace {

// The peak probe a kernel of this many lanes is measured against.
const char* widthOf(int lanes) {
    switch (lanes) {
        case 1: return names::scalarWidth;
        case 2: return names::width128;
        case 4: return names::width256;
        case 8: return names::width512;
        default: return "";
    }
}

// 1, 2, 4, ... below the number of CPUs the process may use, then that
// number itself.
std::vector<int> threadCounts() {
    const int cpus = static_cast<int>(threadCpus().size());
    std::vector<int> counts;
    for (int n = 1; n < cpus; n *= 2) counts.push_back(n);
    counts.push_back(cpus);
    return counts;
}

// Registers fn(state, args...) under name; with a progress file, thread 0
// of each timed run first writes its line there, before the timing starts.
// A run of more iterations than the one before it of the same benchmark and
// threads is Google Benchmark still finding the iterations of its first
// repetition: the one before it was not a repetition.
template <class Fn, class... Args>
benchmark::internal::Benchmark* registerTimed(const std::string& name, Fn fn, Args... args) {
    return benchmark::RegisterBenchmark(name.c_str(), [name, fn, args...](benchmark::State& state) {
        if (progressFile != nullptr && state.thread_index() == 0) {
            std::fprintf(progressFile, "%s %d %lld\n", name.c_str(), state.threads(),
                         static_cast<long long>(state.max_iterations));
            std::fflush(progressFile);
        }
        fn(state, args...);
    });
}

}  // namespace

void registerBenchmarks(const firbench::CpuFeatures& features) {
    const firbench::FilterKernel& shipped = *firbench::activeKernel();
    for (const firbench::FilterKernel& kernel : firbench::builtKernels()) {
        if (!firbench::kernelRuns(kernel, features)) continue;
        const std::string name = std::string(names::kernelFamily) + kernel.name;
        benchmark::AddCustomContext(names::widthOfBenchmark + name, widthOf(kernel.lanes));
        registerTimed(name, kernelPasses, &kernel)->UseRealTime();
        if (kernel.filterGroups == nullptr) continue;
        const std::string passName = std::string(names::passFamily) + kernel.name;
        benchmark::AddCustomContext(names::widthOfBenchmark + passName, widthOf(kernel.lanes));
        registerTimed(passName, kernelAlone, &kernel)->UseRealTime();
    }
    registerTimed(names::runFilter, fullRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

    const std::vector<int>& cpus = threadCpus();
    const std::string allowed = cpus.front() < 0 ? std::to_string(cpus.size()) + " CPUs" : "CPUs " + cpuList(cpus);
    const std::string placement =
        cpus.front() < 0 ? "not pinned: the OS places the threads" : "thread i pinned to the i-th CPU of " + allowed;
    benchmark::AddCustomContext(names::allcoresPlacement, placement);
    benchmark::AddCustomContext(names::allcoresCpus, std::to_string(cpus.size()) + " of " +
                                                         std::to_string(onlineCpus()) + " online (" + allowed + ")");
    std::fprintf(stderr,
                 "firbench_bench: allcores and allpeak run up to %zu threads, the CPUs this process may use (%s",
                 cpus.size(), allowed.c_str());
    if (static_cast<int>(cpus.size()) < onlineCpus()) std::fprintf(stderr, " of %d online", onlineCpus());
    std::fprintf(stderr, ")\n");
    benchmark::internal::Benchmark* all = registerTimed(names::allcores, allCores)->UseRealTime();
    for (int n : threadCounts()) all->Threads(n);

#if defined(FIRBENCH_BENCH_PEAKS)
    std::vector<std::string> widths;  // each once, in the registry's order
    for (const PeakProbe& probe : peakProbes()) {
        if (std::find(widths.begin(), widths.end(), probe.width) == widths.end()) widths.push_back(probe.width);
    }
    for (const std::string& width : widths) {
        const PeakProbe* probe = runningProbe(width, features);
        if (probe == nullptr) continue;
        const std::string name = names::peakFamily + width;
        benchmark::AddCustomContext(names::probeOf + name, probe->name);
        registerTimed(name, peak, probe->spin)->UseRealTime();
    }

    // The all-core peak at the shipped kernel's width, for the same thread
    // counts as allcores.
    const PeakProbe* shippedProbe = runningProbe(widthOf(shipped.lanes), features);
    if (const PeakProbe* probe = shippedProbe) {
        const std::string allPeakName = std::string(names::allpeakFamily) + probe->width;
        benchmark::AddCustomContext(names::allpeakWidth, probe->width);
        benchmark::internal::Benchmark* peaks = registerTimed(allPeakName, allPeak, probe->spin)->UseRealTime();
        for (int n : threadCounts()) peaks->Threads(n);
    }

    // Paired rounds: each kernel, its entry alone and the shipped path with
    // the probe of their width, one round to a repetition; and the shipped
    // kernel on N threads in step.
    benchmark::AddCustomContext(names::pairedRounds,
                                "one to a repetition: the work for at least " +
                                    std::to_string(static_cast<int>(pairedPartSeconds * 1000)) +
                                    " ms (runFilter: one whole run), then the probe of its width and the clock "
                                    "chain as long, on N threads in step for allcores");
    benchmark::AddCustomContext(names::clock, clockChainBuilt
                                                  ? "a chain of dependent adds of two registers, one per cycle"
                                                  : "none: no chain whose adds take one cycle on this architecture");
    for (const firbench::FilterKernel& kernel : firbench::builtKernels()) {
        const PeakProbe* probe = runningProbe(widthOf(kernel.lanes), features);
        if (!firbench::kernelRuns(kernel, features) || probe == nullptr) continue;
        registerTimed(std::string(names::pairedFamily) + names::kernelFamily + kernel.name, pairedKernel, &kernel,
                      probe)
            ->Iterations(1)
            ->UseRealTime();
        if (kernel.filterGroups == nullptr) continue;
        registerTimed(std::string(names::pairedFamily) + names::passFamily + kernel.name, pairedPass, &kernel, probe)
            ->Iterations(1)
            ->UseRealTime();
    }
    if (const PeakProbe* probe = shippedProbe) {
        registerTimed(std::string(names::pairedFamily) + names::runFilter, pairedRun, probe)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::internal::Benchmark* inStep =
            registerTimed(std::string(names::pairedFamily) + names::allcores, pairedAllCores, probe)
                ->Iterations(1)
                ->UseRealTime();
        for (int n : threadCounts()) {
            inStep->Threads(n);
            prepareAllCoresRound(n);
        }
    }
#endif
}

}  // namespace firbench_bench

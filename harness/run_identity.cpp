// The run's identity (run_identity.h).
#include "run_identity.h"

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "harness_names.h"
#include "host.h"

namespace firbench_bench {

void addIdentity(const firbench::CpuFeatures& features, bool measuring) {
    const firbench::FilterKernel& shipped = *firbench::activeKernel();
    const CpuIdentity cpu = cpuIdentity();
    const SystemIdentity system = systemIdentity();
    benchmark::AddCustomContext(names::loadAtStart, loadAverage());
    benchmark::AddCustomContext(names::cpuModel, cpu.name);
    benchmark::AddCustomContext(names::cpuVendor, cpu.vendor);
    benchmark::AddCustomContext(names::cpuFamily, cpu.family);
    benchmark::AddCustomContext(names::cpuModelNumber, cpu.model);
    benchmark::AddCustomContext(names::cpuStepping, cpu.stepping);
    benchmark::AddCustomContext(names::cpuFeatures, firbench::featureNames(features));
    // What one core of this kind can do per cycle at each width, where the
    // table knows it: the reports hold the probes' rates per measured cycle
    // against it.
    if (const firbench::KnownCore* core = knownCore(cpu)) {
        benchmark::AddCustomContext(names::knownCore, core->name);
        for (const char* width : names::widths) {
            const double limit = firbench::cycleLimit(core->limits, width);
            char text[16];
            std::snprintf(text, sizeof text, "%g", limit);
            if (limit > 0) benchmark::AddCustomContext(std::string(names::cycleLimitOf) + width, text);
        }
    }
    const std::vector<int>& cpus = threadCpus();
    benchmark::AddCustomContext(names::logicalCpus, std::to_string(onlineCpus()));
    benchmark::AddCustomContext(names::affinity, cpus.front() < 0 ? "unknown" : cpuList(cpus));
    benchmark::AddCustomContext(names::os, system.os);
    benchmark::AddCustomContext(names::osRelease, system.release);
    benchmark::AddCustomContext(names::architecture, system.machine);
    // The host name is Google Benchmark's own host_name; bench/run --label
    // adds the machine's label with --benchmark_context.
    // What built this harness, so that two runs' JSON say which builds they compare.
    benchmark::AddCustomContext(names::compiler, FIRBENCH_BUILD_COMPILER);
    benchmark::AddCustomContext(names::buildFlags, FIRBENCH_BUILD_FLAGS);
    benchmark::AddCustomContext(names::commit, FIRBENCH_BUILD_COMMIT);
    // Where the commit stands in the history, for the store's histories:
    // its date and how many commits it descends from (itself included).
    if (*FIRBENCH_BUILD_COMMIT_DATE) benchmark::AddCustomContext(names::commitDate, FIRBENCH_BUILD_COMMIT_DATE);
    if (*FIRBENCH_BUILD_COMMIT_ORDER) benchmark::AddCustomContext(names::commitOrder, FIRBENCH_BUILD_COMMIT_ORDER);
    benchmark::AddCustomContext(names::kernel, shipped.name);
    if (!measuring) return;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016" PRIx64, firbench::oneCallStateDigest(shipped));
    benchmark::AddCustomContext(names::digest, digest);
}

}  // namespace firbench_bench

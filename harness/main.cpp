// firbench_bench: Google Benchmark harness for the filter kernels.
//
//   kernel/<name>  every built kernel this machine runs, advancing the filter
//                  by iterationTicks ticks per iteration through advanceWith
//   pass/<name>    a group kernel's entry alone, over one pass whose samples
//                  and outputs stay in the first-level cache: the kernel
//                  without the driver around it
//   runFilter      the shipped path: one full run of 60,000,000 ticks with
//                  the kernel firbench of the same build uses (the one
//                  FIRBENCH_KERNEL pins, or with auto the one the start-up
//                  calibration picks; shown as the label)
//   peak/<width>   the no-FMA multiply-add peak of one thread at each vector
//                  width this machine runs (see peak.h)
//   allcores/real_time/threads:<N>
//                  N threads at once, each advancing a filter instance of its
//                  own through the shipped kernel by iterationTicks ticks per
//                  iteration, for N = 1, 2, 4, ... and the number of CPUs the
//                  process may use (its affinity mask); thread i is pinned to
//                  the i-th of those CPUs
//   allpeak/<width>/real_time/threads:<N>
//                  the peak probe of the shipped kernel's width on N threads
//                  at once, pinned the same way: what N threads of this
//                  machine reach together, which the host's shared clock,
//                  power and caches bound as much as the cores do
//   paired/kernel/<name>, paired/pass/<name>, paired/runFilter
//                  paired rounds (paired.h), one to a repetition: the
//                  benchmark's work for at least pairedPartSeconds (runFilter:
//                  one whole run), then the peak probe of its width and the
//                  clock chain (clock.h) as long, each part's rate a counter
//   paired/allcores/iterations:1/real_time/threads:<N>
//                  the same on N threads in step, pinned as in allcores: all
//                  of them advance their filters, then all run the probe,
//                  then all the clock chain
//
// Every benchmark but the paired ones reports multiply-adds per second (one
// per tap per tick); the filter benchmarks also ticks per second. All rates
// are per second of wall-clock time; allcores sums them over its threads
// (and gives the mean per thread as well). The JSON context names each kernel's register width
// ("width kernel/<name>") and the multiply-adds of one run, so that the
// reports need no table of their own; and who ran it on what (the CPU's
// vendor, family, model, stepping and name, its features, the CPUs and the
// affinity mask, the OS and its release, the host name, the load average at
// the start and at the end), what built it (compiler, flags, commit, and the
// commit's date and place in the history where git could say), the
// shipped kernel, and the state digest of one full call with that kernel,
// so that two runs say what they compare and that they computed the same
// filter; the core's entry in the table of known cores and its per-cycle
// limit at each width; at the end, for each paired benchmark whose kernel
// beat its probe in more than three quarters of the rounds, that the probe
// fell short on this machine, and for each whose thread ran only part of the
// wall time, that its core was shared. Each paired round gives its rates per
// second of wall time and per second of the thread's CPU time, and the
// machine's accounting of its threads (paired_benchmarks.cpp). bench/run
// runs them all and reports; bench/compare and bench/results compare runs.
//
// The benchmarks' bodies are in benchmarks.cpp and paired_benchmarks.cpp,
// their registration in registration.cpp, the run's identity in
// run_identity.cpp. main takes the flags, chooses the kernel as firbench
// does and hands it to the filter (firbench::setActiveKernel), where
// runFilter, allcores, the identity and the registration all read it, and
// adds to the JSON what only the end of the run tells.
//
// Exit status: 0 all ran; 1 the load average at the end or a probe's
// verdict could not be added to the --benchmark_out file; 2 a benchmark's
// output check found a wrong output (its error names the tick); 3 the build
// is pinned to a kernel this machine does not run; 4 no benchmark matches
// the filter.
//
// With FIRBENCH_BENCH_PROGRESS naming a file (or a pipe), each benchmark
// appends a line to it as Google Benchmark starts timing it once more: its
// name, its thread count and the iterations asked for, so that bench/run can
// count the repetitions done while the console gets a benchmark's lines only
// once all its repetitions have run.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "benchmarks.h"
#include "filter/calibration.h"
#include "filter/filter.h"
#include "harness_names.h"
#include "host.h"
#include "paired_benchmarks.h"
#include "registration.h"
#include "run_identity.h"

namespace {

// A Google Benchmark flag's value as it reads one: false for "0", "f", "n",
// "false", "no" and "off", whatever their case, true otherwise.
bool truthy(std::string_view value) {
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(lower == "0" || lower == "f" || lower == "n" || lower == "false" || lower == "no" || lower == "off");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace firbench_bench;
    // Google Benchmark takes its flags out of argv; the output file is needed
    // once more at the end.
    std::string outFile;
    bool outJson = true;  // Google Benchmark's default format for --benchmark_out
    // Listing the benchmarks measures nothing: no digest of a full call.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--benchmark_out=", 0) == 0) outFile = arg.substr(std::strlen("--benchmark_out="));
        if (arg.rfind("--benchmark_out_format=", 0) == 0) outJson = arg == "--benchmark_out_format=json";
        if (arg == "--benchmark_list_tests") listing = true;
        if (arg.rfind("--benchmark_list_tests=", 0) == 0) listing = truthy(arg.substr(arg.find('=') + 1));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* path = std::getenv("FIRBENCH_BENCH_PROGRESS"); path != nullptr && *path != '\0' && !listing) {
        progressFile = std::fopen(path, "a");
        if (progressFile == nullptr) {
            std::fprintf(stderr, "firbench_bench: FIRBENCH_BENCH_PROGRESS=%s: %s\n", path, std::strerror(errno));
            return 1;
        }
    }

    const firbench::CpuFeatures features = firbench::detectCpuFeatures();
    // The same kernel as firbench: the build's pin, or auto's measured choice.
    const firbench::FilterKernel* chosen = firbench::startUpKernel(FIRBENCH_PINNED_KERNEL, features);
    if (chosen == nullptr) {
        std::fprintf(stderr, "firbench_bench: this build is pinned to the %s kernel, %s\n", FIRBENCH_PINNED_KERNEL,
                     firbench::pinnedKernelProblem(FIRBENCH_PINNED_KERNEL));
        return 3;
    }
    firbench::setActiveKernel(chosen);
    addIdentity(features, !listing);
    benchmark::AddCustomContext(names::runMultiplyAdds,
                                std::to_string(std::int64_t{firbench::ticksPerRun} * firbench::tapCount));
    registerBenchmarks(features);

    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ran == 0) {
        std::fprintf(stderr, "firbench_bench: no benchmark matches the filter\n");
        return 4;
    }
    if (!outFile.empty() && outJson && !addToJsonContext(outFile, names::loadAtEnd, loadAverage())) {
        std::fprintf(stderr, "firbench_bench: could not add the load average at the end to %s\n", outFile.c_str());
        return 1;
    }
    if (!outFile.empty() && outJson && !addProbeVerdicts(outFile)) {
        std::fprintf(stderr, "firbench_bench: could not add the probes' verdicts to %s\n", outFile.c_str());
        return 1;
    }
    if (outputsWereWrong()) {
        std::fprintf(stderr, "firbench_bench: a kernel computed wrong outputs (see the errors above)\n");
        return 2;
    }
    return 0;
}

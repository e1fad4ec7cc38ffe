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
// machine's accounting of its threads (reportRound). bench/run runs them all and reports;
// bench/compare and bench/results compare runs.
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

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_info.h"
#include "clock.h"
#include "filter/calibration.h"
#include "filter/filter.h"
#include "filter/kernels.h"
#include "harness_names.h"
#include "host.h"
#include "paired.h"
#include "peak.h"

namespace {

using benchmark::Counter;
namespace names = firbench_bench::names;
using firbench_bench::PinnedThread;
using firbench_bench::threadCpus;

// Whole passes, and so whole groups of every kernel: no tick falls back to
// the reference kernel.
constexpr std::int32_t iterationTicks = firbench::passTicks * 28;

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

void reportFilterRates(benchmark::State& state, std::int64_t ticks) {
    state.counters[names::ticksRate] = Counter(static_cast<double>(ticks), Counter::kIsRate);
    state.counters[names::multiplyAddRate] = Counter(static_cast<double>(ticks) * firbench::tapCount, Counter::kIsRate);
}

// Set by any benchmark whose outputs were wrong; the process then fails.
std::atomic<bool> wrongOutputs{false};

void failCheck(benchmark::State& state, const std::string& what) {
    wrongOutputs.store(true);
    state.SkipWithError(what.c_str());
}

// Timing a kernel that computes wrong outputs would be meaningless.
void checkOutputs(benchmark::State& state, const firbench::FilterStateView& filter, std::int32_t callTicks) {
    const std::int32_t wrong = firbench::firstWrongOutput(filter, callTicks);
    if (wrong >= 0) {
        failCheck(state, "wrong output at tick " + std::to_string(wrong));
    }
}

// Every call makes the same outputs, so a filter that other threads also
// advanced would pass the output check; its tick count tells. `unit` names
// what ticksRun counts ("iterations", "rounds").
bool advancedOwnTicks(benchmark::State& state, const firbench::FilterStateView& filter, std::int64_t ticksBefore,
                      std::int64_t ticksRun, const char* unit) {
    if (filter.tickCount - ticksBefore == ticksRun) return true;
    failCheck(state, "thread " + std::to_string(state.thread_index()) + "'s filter advanced " +
                         std::to_string(filter.tickCount - ticksBefore) + " ticks, not the " +
                         std::to_string(ticksRun) + " of its own " + unit);
    return false;
}

void kernelPasses(benchmark::State& state, const firbench::FilterKernel* kernel) {
    for (auto _ : state) {
        firbench::advanceWith(*kernel, firbench::programState(), iterationTicks);
    }
    reportFilterRates(state, state.iterations() * iterationTicks);
    checkOutputs(state, firbench::programState(), iterationTicks);
}

// The samples of one pass after the 163 before it, the ramp -163, -162,
// ... (the kernel writes those from 0 on): tick i of the pass has output
// sum over t of h[t] * (i - t).
std::unique_ptr<firbench::PassBuffers> rampPass() {
    auto pass = std::make_unique<firbench::PassBuffers>();
    constexpr int older = firbench::tapCount - 1;
    for (int i = 0; i < older + firbench::passTicks; ++i) pass->samples[i] = i - older;
    return pass;
}

// The kernel's entry alone over that pass, which stays in the first-level
// cache: the multiply-adds it did.
std::int64_t filterPass(const firbench::FilterKernel& kernel, firbench::PassBuffers& pass) {
    kernel.filterGroups(pass.samples + firbench::tapCount - 1, 0, pass.outputs, firbench::passTicks / kernel.groupTicks,
                        true);
    benchmark::ClobberMemory();
    return std::int64_t{firbench::passTicks} * firbench::tapCount;
}

void checkPass(benchmark::State& state, const firbench::PassBuffers& pass) {
    for (int i = 0; i < firbench::passTicks; ++i) {
        double sum = 0.0;
        for (int t = 0; t < firbench::tapCount; ++t)
            sum += static_cast<double>(i - t) * firbench::filterCoefficients[t];
        if (std::memcmp(&sum, &pass.outputs[i], sizeof sum) != 0) {
            failCheck(state, "wrong output at tick " + std::to_string(i) + " of the pass");
            return;
        }
    }
}

void kernelAlone(benchmark::State& state, const firbench::FilterKernel* kernel) {
    const auto pass = rampPass();
    for (auto _ : state) filterPass(*kernel, *pass);
    reportFilterRates(state, state.iterations() * firbench::passTicks);
    checkPass(state, *pass);
}

void fullRun(benchmark::State& state) {
    state.SetLabel(firbench::activeKernel()->name);
    for (auto _ : state) {
        firbench::runFilter();
    }
    reportFilterRates(state, state.iterations() * firbench::ticksPerRun);
    checkOutputs(state, firbench::programState(), firbench::ticksPerRun);
}

// One of the threads of allcores. Google Benchmark starts the threads once
// for each run of the benchmark (each repetition, and each trial run that
// sizes the iteration count), never per iteration; it lines them up before
// the first iteration, gives each the same number of iterations and times
// each on its own, and the real time it reports is the mean of the threads'
// times. Each thread's filter is a FilterInstance of its own (cache-line
// aligned and padded, so no two threads write one line), allocated and
// zeroed by the thread before the timing starts.
void allCores(benchmark::State& state) {
    const PinnedThread pinned(state.thread_index());
    const firbench::FilterKernel* kernel = firbench::activeKernel();
    if (state.thread_index() == 0) state.SetLabel(kernel->name);
    const auto instance = std::make_unique<firbench::FilterInstance>();
    const firbench::FilterStateView filter = firbench::stateOf(*instance);
    const std::int64_t ticksBefore = filter.tickCount;
    for (auto _ : state) {
        firbench::advanceWith(*kernel, filter, iterationTicks);
    }
    const std::int64_t ticksRun = static_cast<std::int64_t>(state.iterations()) * iterationTicks;
    if (!advancedOwnTicks(state, filter, ticksBefore, ticksRun, "iterations")) return;
    // Summed over the threads, then divided by the mean time: the rate of
    // all threads together.
    reportFilterRates(state, ticksRun);
    state.counters[names::multiplyAddRatePerThread] =
        Counter(static_cast<double>(ticksRun) * firbench::tapCount, Counter::kAvgThreadsRate);
    checkOutputs(state, filter, iterationTicks);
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

// Rounds per iteration: a few hundred microseconds at any width.
constexpr std::int64_t peakRounds = 1 << 14;

void peak(benchmark::State& state, std::int64_t (*spin)(std::int64_t)) {
    std::int64_t multiplyAdds = 0;
    for (auto _ : state) {
        multiplyAdds += spin(peakRounds);
    }
    state.counters[names::multiplyAddRate] = Counter(static_cast<double>(multiplyAdds), Counter::kIsRate);
}

// The probe on each of N threads at once, pinned as in allcores: the rate
// summed over them.
void allPeak(benchmark::State& state, std::int64_t (*spin)(std::int64_t)) {
    const PinnedThread pinned(state.thread_index());
    peak(state, spin);
}

using firbench_bench::pairedPartSeconds;
using firbench_bench::Part;
using firbench_bench::PeakProbe;
using firbench_bench::timePart;

firbench_bench::PairedLog pairedLog;

Part probePart(double seconds, const PeakProbe& probe) {
    return timePart(seconds, [&] { return probe.spin(peakRounds); });
}

Part clockPart(double seconds) {
    if (!firbench_bench::clockChainBuilt) return {};
    return timePart(seconds, [] { return firbench_bench::clockChain(firbench_bench::clockChunkBlocks); });
}

using firbench_bench::ThreadAccount;

// The share of a round's wall time the thread ran, over its three parts.
double cpuShare(const Part& kernel, const Part& probe, const Part& clock) {
    const double wall = kernel.seconds + probe.seconds + clock.seconds;
    return wall > 0 ? (kernel.cpuSeconds + probe.cpuSeconds + clock.cpuSeconds) / wall : 0;
}

// The counters of a round: the rates of its three parts per second of wall
// time and per second of the thread's CPU time (on N threads, the kernel's
// and the probe's summed over them, the clock's their mean), the share of
// the wall time the thread ran (on N threads their mean, and the least of
// them, which thread 0 gives alone), and the rest of the machine's
// accounting of the round: involuntary switches summed over the threads,
// run delay and steal seconds their mean.
void reportRound(benchmark::State& state, const Part& kernel, const Part& probe, const Part& clock,
                 const ThreadAccount& spent, double leastShare) {
    state.counters[names::kernelRate] = kernel.rate();
    state.counters[names::probeRate] = probe.rate();
    if (firbench_bench::clockChainBuilt) state.counters[names::clockHz] = Counter(clock.rate(), Counter::kAvgThreads);
    if (kernel.cpuSeconds <= 0) return;  // no CPU time on this system
    state.counters[names::kernelCpuRate] = kernel.cpuRate();
    state.counters[names::probeCpuRate] = probe.cpuRate();
    if (firbench_bench::clockChainBuilt)
        state.counters[names::clockCpuHz] = Counter(clock.cpuRate(), Counter::kAvgThreads);
    state.counters[names::cpuShare] = Counter(cpuShare(kernel, probe, clock), Counter::kAvgThreads);
    if (state.thread_index() == 0) state.counters[names::leastCpuShare] = leastShare;
    state.counters[names::involuntarySwitches] = spent.involuntarySwitches;
    state.counters[names::runDelaySeconds] = Counter(spent.runDelaySeconds, Counter::kAvgThreads);
    state.counters[names::stealSeconds] = Counter(spent.stealSeconds, Counter::kAvgThreads);
}

// One round on one thread: `chunk` (the benchmark's work, returning its
// multiply-adds) for at least pairedPartSeconds, or once where `whole`;
// then the probe and the clock chain for as long. A chunk of the work and of
// the probe go first, untimed, so that neither starts cold.
template <typename Chunk>
void pairedRound(benchmark::State& state, const std::string& name, const PeakProbe& probe, Chunk&& chunk,
                 bool whole = false) {
    if (!whole) chunk();
    probe.spin(peakRounds);
    for (auto _ : state) {
        const ThreadAccount before = ThreadAccount::now();
        const Part kernel = timePart(whole ? 0.0 : pairedPartSeconds, chunk);
        const Part peak = probePart(kernel.seconds, probe);
        const Part clock = clockPart(kernel.seconds);
        const double share = cpuShare(kernel, peak, clock);
        reportRound(state, kernel, peak, clock, ThreadAccount::now() - before, share);
        pairedLog.add(name, kernel.ownRate() / peak.ownRate(), share);
    }
}

void pairedKernel(benchmark::State& state, const firbench::FilterKernel* kernel, const PeakProbe* probe) {
    pairedRound(state, std::string(names::pairedFamily) + names::kernelFamily + kernel->name, *probe, [&] {
        firbench::advanceWith(*kernel, firbench::programState(), iterationTicks);
        return std::int64_t{iterationTicks} * firbench::tapCount;
    });
    checkOutputs(state, firbench::programState(), iterationTicks);
}

void pairedPass(benchmark::State& state, const firbench::FilterKernel* kernel, const PeakProbe* probe) {
    const auto pass = rampPass();
    pairedRound(state, std::string(names::pairedFamily) + names::passFamily + kernel->name, *probe,
                [&] { return filterPass(*kernel, *pass); });
    checkPass(state, *pass);
}

void pairedRun(benchmark::State& state, const PeakProbe* probe) {
    state.SetLabel(firbench::activeKernel()->name);
    pairedRound(
        state, std::string(names::pairedFamily) + names::runFilter, *probe,
        [] {
            firbench::runFilter();
            return std::int64_t{firbench::ticksPerRun} * firbench::tapCount;
        },
        true);
    checkOutputs(state, firbench::programState(), firbench::ticksPerRun);
}

// What the N threads of a paired all-core round share: a barrier that keeps
// their parts in step, and each one's kernel and probe rates, which thread 0
// sums for the round's fraction of peak.
struct Crew {
    explicit Crew(int threads) : inStep(threads), kernel(threads), probe(threads), share(threads) {}
    std::barrier<> inStep;
    std::vector<double> kernel, probe, share;  // and the share of the wall time each ran
};
// One for each thread count, made before the benchmarks run.
std::map<int, std::unique_ptr<Crew>> crews;

void pairedAllCores(benchmark::State& state, const PeakProbe* probe) {
    const PinnedThread pinned(state.thread_index());
    const firbench::FilterKernel* kernel = firbench::activeKernel();
    if (state.thread_index() == 0) state.SetLabel(kernel->name);
    Crew& crew = *crews.at(state.threads());
    const auto instance = std::make_unique<firbench::FilterInstance>();
    const firbench::FilterStateView filter = firbench::stateOf(*instance);
    const std::int64_t ticksBefore = filter.tickCount;
    std::int64_t ticksRun = 0;
    const auto chunk = [&] {
        firbench::advanceWith(*kernel, filter, iterationTicks);
        ticksRun += iterationTicks;
        return std::int64_t{iterationTicks} * firbench::tapCount;
    };
    chunk();
    probe->spin(peakRounds);
    for (auto _ : state) {
        const ThreadAccount before = ThreadAccount::now();
        crew.inStep.arrive_and_wait();
        const Part ownKernel = timePart(pairedPartSeconds, chunk);
        crew.inStep.arrive_and_wait();
        const Part ownProbe = probePart(pairedPartSeconds, *probe);
        crew.inStep.arrive_and_wait();
        const Part ownClock = clockPart(pairedPartSeconds);
        const ThreadAccount spent = ThreadAccount::now() - before;
        crew.kernel[state.thread_index()] = ownKernel.ownRate();
        crew.probe[state.thread_index()] = ownProbe.ownRate();
        crew.share[state.thread_index()] = cpuShare(ownKernel, ownProbe, ownClock);
        crew.inStep.arrive_and_wait();
        const double least = *std::min_element(crew.share.begin(), crew.share.end());
        reportRound(state, ownKernel, ownProbe, ownClock, spent, least);
        if (state.thread_index() == 0) {
            double kernelSum = 0, probeSum = 0;
            for (int i = 0; i < state.threads(); ++i) {
                kernelSum += crew.kernel[i];
                probeSum += crew.probe[i];
            }
            pairedLog.add(
                std::string(names::pairedFamily) + names::allcores + "/threads:" + std::to_string(state.threads()),
                kernelSum / probeSum, least);
        }
    }
    if (!advancedOwnTicks(state, filter, ticksBefore, ticksRun, "rounds")) return;
    checkOutputs(state, filter, iterationTicks);
}

// For the JSON, once the rounds have run: each paired benchmark whose kernel
// was faster than the probe of its width in more than three quarters of its
// rounds, beyond what the rounds' spread allows, with its fraction. The
// probe, not the kernel, is then what fell short. Then each one whose thread
// (on N threads, the least of them) ran less than sharedBelow of the wall
// time in the median round: its core was shared.
bool addProbeVerdicts(const std::string& outFile) {
    for (const auto& [name, fractions] : pairedLog.fractions()) {
        const firbench_bench::Quartiles q = firbench_bench::quartiles(fractions);
        if (q.lower <= 1) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%.3f (quartiles %.3f to %.3f) of the probe of its width in %zu paired rounds",
                      q.median, q.lower, q.upper, fractions.size());
        if (!firbench_bench::addToJsonContext(outFile, names::probeFellShort + name, text)) return false;
    }
    for (const auto& [name, shares] : pairedLog.cpuShares()) {
        const firbench_bench::Quartiles q = firbench_bench::quartiles(shares);
        if (q.median <= 0 || q.median >= firbench_bench::sharedBelow) continue;
        char text[160];
        std::snprintf(text, sizeof text, "%s ran %.0f%% (%.0f\u2013%.0f%%) of the wall time in %zu paired rounds",
                      name.find(names::allcores) != std::string::npos ? "the least of its threads" : "its thread",
                      100 * q.median, 100 * q.lower, 100 * q.upper, shares.size());
        if (!firbench_bench::addToJsonContext(outFile, names::sharedCore + name, text)) return false;
    }
    return true;
}

// Who ran this, on what, and the proof that it computed the same filter as
// every other build: the state digest of one full call with the shipped
// kernel on a fresh filter (about half a second).
void addIdentity(const firbench::CpuFeatures& features, const firbench::FilterKernel& shipped, bool measuring) {
    const firbench_bench::CpuIdentity cpu = firbench_bench::cpuIdentity();
    const firbench_bench::SystemIdentity system = firbench_bench::systemIdentity();
    benchmark::AddCustomContext(names::loadAtStart, firbench_bench::loadAverage());
    benchmark::AddCustomContext(names::cpuModel, cpu.name);
    benchmark::AddCustomContext(names::cpuVendor, cpu.vendor);
    benchmark::AddCustomContext(names::cpuFamily, cpu.family);
    benchmark::AddCustomContext(names::cpuModelNumber, cpu.model);
    benchmark::AddCustomContext(names::cpuStepping, cpu.stepping);
    benchmark::AddCustomContext(names::cpuFeatures, firbench::featureNames(features));
    // What one core of this kind can do per cycle at each width, where the
    // table knows it: the reports hold the probes' rates per measured cycle
    // against it.
    if (const firbench::KnownCore* core = firbench_bench::knownCore(cpu)) {
        benchmark::AddCustomContext(names::knownCore, core->name);
        for (const char* width : names::widths) {
            const double limit = firbench::cycleLimit(core->limits, width);
            char text[16];
            std::snprintf(text, sizeof text, "%g", limit);
            if (limit > 0) benchmark::AddCustomContext(std::string(names::cycleLimitOf) + width, text);
        }
    }
    const std::vector<int>& cpus = threadCpus();
    benchmark::AddCustomContext(names::logicalCpus, std::to_string(firbench_bench::onlineCpus()));
    benchmark::AddCustomContext(names::affinity, cpus.front() < 0 ? "unknown" : firbench_bench::cpuList(cpus));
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

// A Google Benchmark flag's value as it reads one: false for "0", "f", "n",
// "false", "no" and "off", whatever their case, true otherwise.
bool truthy(std::string_view value) {
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(lower == "0" || lower == "f" || lower == "n" || lower == "false" || lower == "no" || lower == "off");
}

// The file FIRBENCH_BENCH_PROGRESS names, or none.
std::FILE* progress = nullptr;

// Registers fn(state, args...) under name; with a progress file, thread 0
// of each timed run first writes its line there, before the timing starts.
// A run of more iterations than the one before it of the same benchmark and
// threads is Google Benchmark still finding the iterations of its first
// repetition: the one before it was not a repetition.
template <class Fn, class... Args>
benchmark::internal::Benchmark* registerTimed(const std::string& name, Fn fn, Args... args) {
    return benchmark::RegisterBenchmark(name.c_str(), [name, fn, args...](benchmark::State& state) {
        if (progress != nullptr && state.thread_index() == 0) {
            std::fprintf(progress, "%s %d %lld\n", name.c_str(), state.threads(),
                         static_cast<long long>(state.max_iterations));
            std::fflush(progress);
        }
        fn(state, args...);
    });
}

}  // namespace

int main(int argc, char** argv) {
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
        progress = std::fopen(path, "a");
        if (progress == nullptr) {
            std::fprintf(stderr, "firbench_bench: FIRBENCH_BENCH_PROGRESS=%s: %s\n", path, std::strerror(errno));
            return 1;
        }
    }

    const firbench::CpuFeatures features = firbench::detectCpuFeatures();
    // The same kernel as firbench: the build's pin, or auto's measured choice.
    const firbench::FilterKernel* shipped = firbench::startUpKernel(FIRBENCH_PINNED_KERNEL, features);
    if (shipped == nullptr) {
        std::fprintf(stderr, "firbench_bench: this build is pinned to the %s kernel, %s\n", FIRBENCH_PINNED_KERNEL,
                     firbench::pinnedKernelProblem(FIRBENCH_PINNED_KERNEL));
        return 3;
    }
    firbench::setActiveKernel(shipped);
    addIdentity(features, *shipped, !listing);
    benchmark::AddCustomContext(names::runMultiplyAdds,
                                std::to_string(std::int64_t{firbench::ticksPerRun} * firbench::tapCount));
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
    const std::string allowed =
        cpus.front() < 0 ? std::to_string(cpus.size()) + " CPUs" : "CPUs " + firbench_bench::cpuList(cpus);
    const std::string placement =
        cpus.front() < 0 ? "not pinned: the OS places the threads" : "thread i pinned to the i-th CPU of " + allowed;
    benchmark::AddCustomContext(names::allcoresPlacement, placement);
    benchmark::AddCustomContext(names::allcoresCpus, std::to_string(cpus.size()) + " of " +
                                                         std::to_string(firbench_bench::onlineCpus()) + " online (" +
                                                         allowed + ")");
    std::fprintf(stderr,
                 "firbench_bench: allcores and allpeak run up to %zu threads, the CPUs this process may use (%s",
                 cpus.size(), allowed.c_str());
    if (static_cast<int>(cpus.size()) < firbench_bench::onlineCpus())
        std::fprintf(stderr, " of %d online", firbench_bench::onlineCpus());
    std::fprintf(stderr, ")\n");
    benchmark::internal::Benchmark* all = registerTimed(names::allcores, allCores)->UseRealTime();
    for (int n : threadCounts()) all->Threads(n);

#if defined(FIRBENCH_BENCH_PEAKS)
    std::vector<std::string> widths;  // each once, in the registry's order
    for (const PeakProbe& probe : firbench_bench::peakProbes()) {
        if (std::find(widths.begin(), widths.end(), probe.width) == widths.end()) widths.push_back(probe.width);
    }
    for (const std::string& width : widths) {
        const PeakProbe* probe = firbench_bench::runningProbe(width, features);
        if (probe == nullptr) continue;
        const std::string name = names::peakFamily + width;
        benchmark::AddCustomContext(names::probeOf + name, probe->name);
        registerTimed(name, peak, probe->spin)->UseRealTime();
    }

    // The all-core peak at the shipped kernel's width, for the same thread
    // counts as allcores.
    if (const firbench_bench::PeakProbe* probe = firbench_bench::runningProbe(widthOf(shipped->lanes), features)) {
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
    benchmark::AddCustomContext(names::clock, firbench_bench::clockChainBuilt
                                                  ? "a chain of dependent adds of two registers, one per cycle"
                                                  : "none: no chain whose adds take one cycle on this architecture");
    for (const firbench::FilterKernel& kernel : firbench::builtKernels()) {
        const PeakProbe* probe = firbench_bench::runningProbe(widthOf(kernel.lanes), features);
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
    if (const PeakProbe* probe = firbench_bench::runningProbe(widthOf(shipped->lanes), features)) {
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
            crews[n] = std::make_unique<Crew>(n);
        }
    }
#endif

    const std::size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ran == 0) {
        std::fprintf(stderr, "firbench_bench: no benchmark matches the filter\n");
        return 4;
    }
    if (!outFile.empty() && outJson &&
        !firbench_bench::addToJsonContext(outFile, names::loadAtEnd, firbench_bench::loadAverage())) {
        std::fprintf(stderr, "firbench_bench: could not add the load average at the end to %s\n", outFile.c_str());
        return 1;
    }
    if (!outFile.empty() && outJson && !addProbeVerdicts(outFile)) {
        std::fprintf(stderr, "firbench_bench: could not add the probes' verdicts to %s\n", outFile.c_str());
        return 1;
    }
    if (wrongOutputs.load()) {
        std::fprintf(stderr, "firbench_bench: a kernel computed wrong outputs (see the errors above)\n");
        return 2;
    }
    return 0;
}

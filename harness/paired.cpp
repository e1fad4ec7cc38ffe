/*
 * Takes the readings around a benchmark round and keeps its results. A caller subtracts an earlier
 * ThreadAccount from a later one, taken on the same thread, to get what that thread was charged in
 * between. PairedLog gathers the rounds' figures under a mutex, and quartiles condenses such a
 * series into three numbers.
 */
#include "paired.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "filter/calibration.h"

namespace firbench_bench {

Quartiles quartiles(std::vector<double> values) {
    if (values.empty()) return {};
    // The quantiles interpolate between sorted neighbours; `values` is a copy, so the caller's
    // order of rounds survives.
    std::sort(values.begin(), values.end());
    const int n = static_cast<int>(values.size());
    return {firbench::quantile(values.data(), n, 0.25), firbench::quantile(values.data(), n, 0.5),
            firbench::quantile(values.data(), n, 0.75)};
}

double threadCpuSeconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
#endif
    return 0;
}

namespace {

#if defined(__linux__)
// schedstat: time on the CPU, time waiting runnable, timeslices, in ns.
double readRunDelay() {
    // The kernel's id of this thread, not of the process: the figures are per thread.
    std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/schedstat");
    double onCpu = 0, waiting = 0;
    // Both figures must parse, else 0; "5000000 2000000 7" gives 0.002 seconds.
    return in >> onCpu >> waiting ? waiting * 1e-9 : 0;
}

// The steal column (the eighth figure) of the line "cpu<N>" of /proc/stat,
// in clock ticks.
double readSteal(int cpu) {
    if (cpu < 0) return 0;
    std::ifstream in("/proc/stat");
    const std::string name = "cpu" + std::to_string(cpu);
    std::string line;
    while (std::getline(in, line)) {
        // The space after the name keeps "cpu1" from matching the line of "cpu10".
        if (line.compare(0, name.size() + 1, name + " ") != 0) continue;
        std::istringstream fields(line.substr(name.size()));
        double value = 0;
        for (int i = 0; i < 8 && fields >> value; ++i) {
            // 250 ticks at 100 per second make 2.5 seconds; a line with fewer than eight figures
            // ends in the 0 below.
            if (i == 7) return value / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        return 0;
    }
    return 0;
}
#endif

}  // namespace

ThreadAccount ThreadAccount::now() {
    ThreadAccount account;
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) account.involuntarySwitches = static_cast<double>(usage.ru_nivcsw);
    account.runDelaySeconds = readRunDelay();
    account.cpu = sched_getcpu();
    // Uses the CPU number just stored, so that operator- can tell whether two steal readings share
    // a counter.
    account.stealSeconds = readSteal(account.cpu);
#endif
    return account;
}

ThreadAccount ThreadAccount::operator-(const ThreadAccount& before) const {
    ThreadAccount d;
    d.cpu = cpu;
    d.runDelaySeconds = runDelaySeconds - before.runDelaySeconds;
    // A thread that moved to another CPU meanwhile: no difference of two
    // CPUs' counters, no steal counted.
    d.stealSeconds = cpu == before.cpu ? stealSeconds - before.stealSeconds : 0;
    d.involuntarySwitches = involuntarySwitches - before.involuntarySwitches;
    return d;
}

void PairedLog::add(const std::string& benchmark, double fraction, double cpuShare) {
    // One lock spans both appends, so a benchmark's two series stay equally long and index i means
    // the same round in each.
    const std::lock_guard<std::mutex> lock(mutex_);
    fractions_[benchmark].push_back(fraction);
    cpuShares_[benchmark].push_back(cpuShare);
}

std::map<std::string, std::vector<double>> PairedLog::cpuShares() const {
    // The copy is made under the lock; the caller then reads it without one.
    const std::lock_guard<std::mutex> lock(mutex_);
    return cpuShares_;
}

std::map<std::string, std::vector<double>> PairedLog::fractions() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fractions_;
}

}  // namespace firbench_bench

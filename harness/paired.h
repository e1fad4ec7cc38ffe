// Paired rounds: a kernel, the peak probe of its width and the clock chain
// timed one after the other in each round, so that a host whose speed drifts
// from round to round moves a round's three rates together, and the ratios
// within a round (the fraction of peak, multiply-adds per cycle) hold where
// rates measured minutes apart would not.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace firbench_bench {

// How long each part of a round runs at least; a whole run of the filter
// takes longer, and the probe and the clock of its round then run as long.
inline constexpr double pairedPartSeconds = 0.02;

// Blocks of the clock chain in one go: about 80 microseconds at 3 GHz.
inline constexpr std::int64_t clockChunkBlocks = 1024;

// The CPU time the calling thread has run (CLOCK_THREAD_CPUTIME_ID), in
// seconds; 0 where the system does not give it.
double threadCpuSeconds();

// What one part of a round did: its work (multiply-adds, or the clock
// chain's adds), the wall-clock seconds it took and the CPU seconds the
// thread ran meanwhile. On a core shared with another process the thread
// runs only part of the wall time: its rate per CPU second is what it did
// while it ran.
struct RoundPart {
    double work = 0, seconds = 0, cpuSeconds = 0;
    double rate() const { return seconds > 0 ? work / seconds : 0; }
    double cpuRate() const { return cpuSeconds > 0 ? work / cpuSeconds : 0; }
    // Per CPU second where the system gives it, else per wall second: what
    // the fractions of peak are taken over.
    double ownRate() const { return cpuSeconds > 0 ? cpuRate() : rate(); }
};

// Runs `batch`, which returns the work it did, until at least `seconds`
// have gone by (at least once).
template <typename Batch>
RoundPart timePart(double seconds, Batch&& batch) {
    using Clock = std::chrono::steady_clock;
    RoundPart part;
    const double cpuStart = threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    do {
        part.work += static_cast<double>(batch());
        part.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (part.seconds < seconds);
    part.cpuSeconds = threadCpuSeconds() - cpuStart;
    return part;
}

// The rest of the machine's accounting of the calling thread, from Linux
// (zeros elsewhere, and where a file cannot be read): its involuntary
// context switches (getrusage RUSAGE_THREAD), the time it waited runnable
// for a CPU (/proc/self/task/<tid>/schedstat's run delay), and the steal
// time /proc/stat gives for the CPU it runs on: time the hypervisor gave
// that virtual CPU's host core to another guest.
struct ThreadAccount {
    double involuntarySwitches = 0, runDelaySeconds = 0, stealSeconds = 0;
    int cpu = -1;
    static ThreadAccount now();
    ThreadAccount operator-(const ThreadAccount& before) const;
};

// A thread that ran less than this share of a round's wall time had its core
// shared: Python's figures.SHARED_BELOW is the same.
inline constexpr double sharedBelow = 0.9;

// The lower quartile, the median and the upper quartile of `values`, by
// linear interpolation between the sorted values (firbench::quantile, as
// the reports' Python does).
struct Quartiles {
    double lower = 0, median = 0, upper = 0;
};
Quartiles quartiles(std::vector<double> values);

// Each paired benchmark's fraction of peak in every round it ran, and the
// share of the round's wall time its thread ran (on N threads, the least of
// theirs), for the verdicts at the end of the run. Safe to call from any
// thread.
class PairedLog {
public:
    void add(const std::string& benchmark, double fraction, double cpuShare);
    std::map<std::string, std::vector<double>> fractions() const;
    std::map<std::string, std::vector<double>> cpuShares() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<double>> fractions_, cpuShares_;
};

}  // namespace firbench_bench

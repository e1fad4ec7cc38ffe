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

// What one part of a round did: its work (multiply-adds, or the clock
// chain's adds) and the seconds it took.
struct Part {
    double work = 0, seconds = 0;
    double rate() const { return seconds > 0 ? work / seconds : 0; }
};

// Runs `chunk`, which returns the work it did, until at least `seconds` have
// gone by (at least once).
template <typename Chunk>
Part timePart(double seconds, Chunk&& chunk) {
    using Clock = std::chrono::steady_clock;
    Part part;
    const Clock::time_point start = Clock::now();
    do {
        part.work += static_cast<double>(chunk());
        part.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (part.seconds < seconds);
    return part;
}

// The lower quartile, the median and the upper quartile of `values`, by
// linear interpolation between the sorted values (firbench::quantile, as
// the reports' Python does).
struct Quartiles {
    double lower = 0, median = 0, upper = 0;
};
Quartiles quartiles(std::vector<double> values);

// Each paired benchmark's fraction of peak in every round it ran, for the
// verdicts at the end of the run. Safe to call from any thread.
class PairedLog {
public:
    void add(const std::string& benchmark, double fraction);
    std::map<std::string, std::vector<double>> fractions() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<double>> fractions_;
};

}  // namespace firbench_bench

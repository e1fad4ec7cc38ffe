// The clock that times the run, read against a start point taken before
// main, and the two-line report: its formatting, and a write that says
// whether all of it reached the output.
#include "report.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>

namespace firbench {

namespace {
// Read once during static initialisation, before main runs, so readings stay
// small and a signed 32-bit count of milliseconds cannot wrap in a real run.
const std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();
}  // namespace

std::int32_t clockMilliseconds() {
    const auto since = std::chrono::steady_clock::now() - programStart;
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

double elapsedSeconds(std::int32_t startMilliseconds, std::int32_t endMilliseconds) {
    return (static_cast<double>(endMilliseconds) - static_cast<double>(startMilliseconds)) * 0.001;
}

std::size_t formatReport(char (&buffer)[reportCapacity], std::int64_t ticks, std::int64_t operations,
                         double elapsedSeconds) {
    const int first = std::snprintf(buffer, reportCapacity,
                                    "Processed %" PRId64 " ticks,  calculated %" PRId64 " base filtering operations \n",
                                    ticks, operations);
    const double ticksPerSecond = static_cast<double>(ticks) / elapsedSeconds;
    const double operationsPerSecond = static_cast<double>(operations) / elapsedSeconds;
    const int second = std::snprintf(buffer + first, reportCapacity - static_cast<std::size_t>(first),
                                     "The time to calculate=  %f seconds, Ticks per second = %f,  "
                                     "base filtering operations per second = %f \n",
                                     elapsedSeconds, ticksPerSecond, operationsPerSecond);
    return static_cast<std::size_t>(first) + static_cast<std::size_t>(second);
}

bool writeAll(std::FILE* out, const char* text, std::size_t length) {
    errno = 0;
    const std::size_t written = std::fwrite(text, 1, length, out);
    const bool flushed = std::fflush(out) == 0;
    if (written == length && flushed && !std::ferror(out)) return true;
    if (errno == 0) errno = EIO;
    return false;
}

}  // namespace firbench

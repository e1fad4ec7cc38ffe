// The two-line report and the clock that times the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace firbench {

// Milliseconds of steady (monotonic) time since the program started,
// truncated to whole milliseconds.
std::int32_t clockMilliseconds();

// (end - start) in double, times 0.001.
double elapsedSeconds(std::int32_t startMilliseconds, std::int32_t endMilliseconds);

// Room for both lines with any counts and any doubles at all: %f of the
// largest double takes 316 characters.
inline constexpr std::size_t reportCapacity = 1280;

// Writes both report lines into buffer and returns their length. The rates
// are the counts divided by elapsedSeconds, unguarded: zero elapsed time
// gives infinite rates.
std::size_t formatReport(char (&buffer)[reportCapacity], std::int64_t ticks, std::int64_t operations,
                         double elapsedSeconds);

// Writes text to out and flushes it; false (with errno set) if any of it
// could not be written.
bool writeAll(std::FILE* out, const char* text, std::size_t length);

}  // namespace firbench

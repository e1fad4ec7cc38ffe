// firbench: times one run of the FIR filter and prints the two-line report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter/filter.h"
#include "report.h"

int main() {
    using namespace firbench;

    const std::int32_t start = clockMilliseconds();
    runFilter();
    const std::int32_t end = clockMilliseconds();

    char report[reportCapacity];
    const std::size_t length = formatReport(report, tickCount, operationCount, elapsedSeconds(start, end));
    if (!writeAll(stdout, report, length)) {
        std::fprintf(stderr, "firbench: could not write the report: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

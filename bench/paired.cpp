#include "paired.h"

#include <algorithm>
#include <cstddef>

namespace firbench_bench {

Quartiles quartiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](int quarter) {
        const double position = quarter * static_cast<double>(values.size() - 1) / 4;
        const std::size_t below = static_cast<std::size_t>(position);
        const double above = position - static_cast<double>(below);
        return below + 1 < values.size() ? values[below] + (values[below + 1] - values[below]) * above : values[below];
    };
    return {at(1), at(2), at(3)};
}

void PairedLog::add(const std::string& benchmark, double fraction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    fractions_[benchmark].push_back(fraction);
}

std::map<std::string, std::vector<double>> PairedLog::fractions() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fractions_;
}

}  // namespace firbench_bench

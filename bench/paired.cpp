#include "paired.h"

#include <algorithm>

#include "filter/calibration.h"

namespace firbench_bench {

Quartiles quartiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const int n = static_cast<int>(values.size());
    return {firbench::quantile(values.data(), n, 0.25), firbench::quantile(values.data(), n, 0.5),
            firbench::quantile(values.data(), n, 0.75)};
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

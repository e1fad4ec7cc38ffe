// The kernels for the tests alone (role test in src/filter/kernel_list.inc;
// kernels_built.inc, generated, holds those built here): their rows, each
// with its own shape and feature, for a list of kernels. A program that
// includes this links their objects (firbench_link_test_kernels in
// tests/CMakeLists.txt).
#pragma once

#include <vector>

#include "filter/kernel_registry.h"
#include "filter/kernels.h"

namespace firbench {

// A target may have none.
inline void addTestKernels([[maybe_unused]] std::vector<FilterKernel>& kernels) {
#define FIRBENCH_KERNEL(name, architecture, lanes, length, ticks, feature, role, ...) \
    FIRBENCH_IF_TEST_##role(                                                          \
        kernels.push_back(FIRBENCH_KERNEL_ROW(name, lanes, length, ticks, feature, name::filterGroups));)
#include "kernels_built.inc"
#undef FIRBENCH_KERNEL
}

}  // namespace firbench

// The kernels for the tests alone (firbench_add_test_kernel in
// src/CMakeLists.txt; test_kernels.inc, generated, names them): each one's
// entry, and their rows for a list of kernels. A program that includes this
// links their objects (firbench_link_test_kernels in tests/CMakeLists.txt).
#pragma once

#include <vector>

#include "filter/kernels.h"

#define FIRBENCH_TEST_KERNEL(name, row) \
    namespace firbench::name {          \
    GroupKernel filterGroups;           \
    }
#include "test_kernels.inc"
#undef FIRBENCH_TEST_KERNEL

namespace firbench {

// Each borrows the shape of the registry row its file reads at compile time
// (the row is there), and its feature: the file is built with that row's
// instruction set, or baseline code that runs wherever the row does. A
// target may have none.
inline void addTestKernels([[maybe_unused]] std::vector<FilterKernel>& kernels) {
#define FIRBENCH_TEST_KERNEL(name, row)                                                                    \
    kernels.push_back({#name, findKernel(row)->lanes, findKernel(row)->groupTicks, findKernel(row)->needs, \
                       firbench::name::filterGroups});
#include "test_kernels.inc"
#undef FIRBENCH_TEST_KERNEL
}

}  // namespace firbench

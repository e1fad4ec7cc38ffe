// The one list of the kernels built into this program, and the facts about
// each: its name, its lanes, its ticks per group, the feature it runs on,
// whether it takes the register length at run time, and its entry. Each
// kernel is declared once, in kernel_list.inc, with the facts CMake needs
// too (its source, flags and budget); CMake writes the declarations it
// built here to kernels_built.inc, read below as X-macros, so that the rows
// below and CMake's lists are made from the same declarations. Each group
// kernel's file reads its own row from here (see kernelRow), so a kernel's
// shape is written in one place.
//
// Several kernels may share a width: the rows' lanes never fall (a static
// assertion below), and within a width the rows go in order of preference,
// so that "the widest" that the start-up choice keeps on a tie is one
// kernel, the first of the widest width that runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "cpu_features.h"
#include "kernel_contract.h"

// FIRBENCH_KERNEL(name, architecture, lanes, length, ticks per group, feature, role, source, flags, MSVC
// flags, check, budget): see kernel_list.inc. The helpers below pick a
// declaration's words apart.
#define FIRBENCH_LENGTH_fixed false
#define FIRBENCH_LENGTH_agnostic true
#define FIRBENCH_IF_SHIPS_ships(...) __VA_ARGS__
#define FIRBENCH_IF_SHIPS_test(...)
#define FIRBENCH_IF_TEST_ships(...)
#define FIRBENCH_IF_TEST_test(...) __VA_ARGS__
// A declaration's row; `entry` is its entry's address or null.
#define FIRBENCH_KERNEL_ROW(name, lanes, length, ticks, feature, entry) \
    FilterKernel { #name, lanes, ticks, &CpuFeatures::feature, entry, FIRBENCH_LENGTH_##length }

namespace firbench {

// Each group kernel's entry, defined in the kernel's own file: those that
// ship and those for the tests alone.
#define FIRBENCH_KERNEL(name, ...) \
    namespace name {               \
    GroupKernel filterGroups;      \
    }
#include "kernels_built.inc"
#undef FIRBENCH_KERNEL

// The reference kernel first, then the kernels that ship, from the
// narrowest to the widest and within a width in order of preference.
// Name, lanes, ticks per group, the feature it needs, its entry, whether
// it is vector-length agnostic.
inline constexpr FilterKernel kernelRegistry[] = {
    {"reference", 1, 1, nullptr, nullptr, false},
#define FIRBENCH_KERNEL(name, architecture, lanes, length, ticks, feature, role, ...) \
    FIRBENCH_IF_SHIPS_##role(FIRBENCH_KERNEL_ROW(name, lanes, length, ticks, feature, name::filterGroups), )
#include "kernels_built.inc"
#undef FIRBENCH_KERNEL
};

// The row of the kernel called `name`, shipped or for the tests alone (its
// entry left null); not a constant expression (so a compile error) if none
// is built here. Only evaluated at compile time, so a kernel's file that
// reads its row defines nothing more.
consteval FilterKernel kernelRow(std::string_view name) {
    if (name == kernelRegistry[0].name) return kernelRegistry[0];
#define FIRBENCH_KERNEL(kernel, architecture, lanes, length, ticks, feature, ...) \
    if (name == #kernel) return FIRBENCH_KERNEL_ROW(kernel, lanes, length, ticks, feature, nullptr);
#include "kernels_built.inc"
#undef FIRBENCH_KERNEL
    throw "no kernel of that name is built here";
}

// The group kernels built in: as many as the calibration may have to time.
inline constexpr std::size_t groupKernelCount = std::size(kernelRegistry) - 1;

// What the start-up choice and the pass driver rely on.
static_assert(kernelRegistry[0].needs == nullptr && kernelRegistry[0].filterGroups == nullptr &&
                  kernelRegistry[0].lanes == 1 && kernelRegistry[0].groupTicks == 1,
              "the reference kernel comes first");
static_assert(
    [] {
        for (std::size_t i = 1; i < std::size(kernelRegistry); ++i) {
            const FilterKernel& kernel = kernelRegistry[i];
            if (kernel.needs == nullptr) return false;
            if (kernel.lanes <= 1 || kernel.lanes < kernelRegistry[i - 1].lanes) return false;
            for (std::size_t j = 1; j < i; ++j) {
                if (std::string_view(kernel.name) == kernelRegistry[j].name) return false;
            }
        }
        return true;
    }(),
    "after the reference kernel, group kernels of distinct names, each needing a feature, from the narrowest to "
    "the widest");
static_assert(
    [] {
        for (const FilterKernel& kernel : kernelRegistry) {
            if (kernel.groupTicks % kernel.lanes != 0 || passTicks % kernel.groupTicks != 0) return false;
        }
        return true;
    }(),
    "a group must be whole registers of ticks, and a pass a whole number of every kernel's groups");

}  // namespace firbench

// The words firbench-kernels uses for the start-up choice of kernel: the
// calibration's line, the reason at the end of "firbench uses: NAME ...",
// and the refusal of a build pinned to a kernel that cannot run.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "filter/calibration.h"

namespace firbench {

// "calibration: N rounds of M ms per kernel, ..." for the timed candidates.
std::string calibrationSummary(std::span<const KernelRounds> candidates);

// The reason for the kernel startUpKernel chose for the build setting
// `setting` ("auto" or a kernel's name), from the candidates it timed
// (in calibrationOrder, the widest last; none for a pinned build) and its
// pick, in brackets. A rival of the widest's own width is "as wide as" it.
std::string choiceReason(const char* setting, std::span<const KernelRounds> candidates, const KernelPick& pick);

// For each width of which the calibration timed several kernels, a line
// naming the fastest of them by its median and how far it led the next:
// "4 lanes: avx512vl256 fastest, 5.3% faster than avx". None elsewhere.
std::vector<std::string> widthChoices(std::span<const KernelRounds> candidates);

// The error for a build pinned to `pinned`, which cannot run here: firbench
// stops at start-up here, or (a kernel not built in) on every machine.
std::string pinnedRefusal(const char* pinned);

}  // namespace firbench

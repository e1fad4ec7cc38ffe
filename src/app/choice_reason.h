// The words firbench-kernels uses for the start-up choice of kernel: the
// calibration's line, the reason at the end of "firbench uses: NAME ...",
// and the refusal of a build pinned to a kernel that cannot run.
#pragma once

#include <span>
#include <string>

#include "filter/calibration.h"

namespace firbench {

// "calibration: N rounds of M ms per kernel, ..." for the timed candidates.
std::string calibrationSummary(std::span<const KernelRounds> candidates);

// The reason for the kernel startUpKernel chose for the build setting
// `setting` ("auto" or a kernel's name), from the candidates it timed
// (narrowest first; none for a pinned build) and its pick, in brackets.
std::string choiceReason(const char* setting, std::span<const KernelRounds> candidates, const KernelPick& pick);

// The error for a build pinned to `pinned`, which cannot run here: firbench
// stops at start-up here, or (a kernel not built in) on every machine.
std::string pinnedRefusal(const char* pinned);

}  // namespace firbench

// The names of the harness's counters, context keys, benchmark families and
// widths, as constants made of harness_names.inc, the list the bench scripts
// read too.
#pragma once

namespace firbench_bench::names {

#define FIRBENCH_HARNESS_NAME(kind, identifier, text) inline constexpr char identifier[] = text;
#include "harness_names.inc"
#undef FIRBENCH_HARNESS_NAME

// The widths of the peak probes, narrowest first.
#define FIRBENCH_HARNESS_WIDTH(text) text,
#define FIRBENCH_HARNESS_OTHER(text)
#define FIRBENCH_HARNESS_PICK_COUNTER FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_CONTEXT FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_CONTEXT_IF FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_CONTEXT_PREFIX FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_GIVEN FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_LIBRARY FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_FAMILY FIRBENCH_HARNESS_OTHER
#define FIRBENCH_HARNESS_PICK_WIDTH FIRBENCH_HARNESS_WIDTH
#define FIRBENCH_HARNESS_NAME(kind, identifier, text) FIRBENCH_HARNESS_PICK_##kind(text)
inline constexpr const char* widths[] = {
#include "harness_names.inc"
};
#undef FIRBENCH_HARNESS_NAME
#undef FIRBENCH_HARNESS_PICK_COUNTER
#undef FIRBENCH_HARNESS_PICK_CONTEXT
#undef FIRBENCH_HARNESS_PICK_CONTEXT_IF
#undef FIRBENCH_HARNESS_PICK_CONTEXT_PREFIX
#undef FIRBENCH_HARNESS_PICK_GIVEN
#undef FIRBENCH_HARNESS_PICK_LIBRARY
#undef FIRBENCH_HARNESS_PICK_FAMILY
#undef FIRBENCH_HARNESS_PICK_WIDTH
#undef FIRBENCH_HARNESS_OTHER
#undef FIRBENCH_HARNESS_WIDTH

}  // namespace firbench_bench::names

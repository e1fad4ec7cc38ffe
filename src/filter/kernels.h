// The filter kernels. Each one advances the filter state declared in
// filter.h by a number of ticks, bit for bit as the plain kernel does.
#pragma once

#include <cstdint>

namespace firbench {

namespace plain {
// The reference: one tick at a time, one tap at a time, in tap order.
void advance(std::int32_t ticks);
}  // namespace plain

}  // namespace firbench

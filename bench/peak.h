// The peak probes: how many multiply-adds per second one thread can reach at
// each vector width when nothing but independent multiplies and adds, held
// in registers, stand in the way. They bound what a filter kernel of that
// width can do, since every kernel does one multiply and one add per tap and
// never fuses them.
//
// Each probe is an object of its own, compiled for its own instruction set,
// in its own namespace (the 128-bit and 256-bit ones are one source built
// twice, peak_vector.cpp); this header declares and defines no code. The caller
// runs a probe only where the CPU and the operating system support it.
#pragma once

#include <cstdint>

namespace firbench_bench {

// Each spin runs `rounds` rounds of its chains and returns the multiply-adds
// they amount to: (multiplies + adds) / 2, times the lanes of its width.

namespace peak_scalar {  // one double per instruction
std::int64_t spin(std::int64_t rounds);
}

namespace peak_sse2 {  // 128-bit registers, two doubles
std::int64_t spin(std::int64_t rounds);
}

namespace peak_avx {  // 256-bit registers, four doubles
std::int64_t spin(std::int64_t rounds);
}

namespace peak_avx512 {  // 512-bit registers, eight doubles
std::int64_t spin(std::int64_t rounds);
}

}  // namespace firbench_bench

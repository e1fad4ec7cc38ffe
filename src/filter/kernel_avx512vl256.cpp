// AVX-512VL kernel of 256-bit registers: the avx512 kernel's scheme with
// four ticks a register, in the 32 registers that the EVEX forms of the
// 256-bit instructions reach (kernel_avx512.cpp, built for this width).
// No 512-bit register is used, so a core that lowers its clock for 512-bit
// code, or issues it as two halves, runs this at the 256-bit rate with the
// room of the avx512 kernel.
#define FIRBENCH_AVX512_BITS 256
#define FIRBENCH_AVX512_KERNEL avx512vl256
#include "kernel_avx512.cpp"

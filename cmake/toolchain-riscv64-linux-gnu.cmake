# Linux on 64-bit RISC-V (Debian riscv64: rv64gc), run under qemu-user.
# Built with Debian's clang 16: GCC 12's RISC-V compiler has no vector
# intrinsics, which the rvv kernel's file is written with (that file alone
# is built for rv64gcv, the rest for rv64gc).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(firbench_triple riscv64-linux-gnu)
set(firbench_qemu qemu-riscv64)
set(firbench_clang 16)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# Linux on 64-bit RISC-V (Debian riscv64: rv64gc), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(firbench_triple riscv64-linux-gnu)
set(firbench_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

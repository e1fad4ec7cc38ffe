# Linux AArch64, Debian's cross compiler, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(firbench_triple aarch64-linux-gnu)
set(firbench_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

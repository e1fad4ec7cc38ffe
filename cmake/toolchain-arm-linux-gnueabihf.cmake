# Linux on 32-bit Arm with VFP (Debian armhf: ARMv7, hard-float), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(firbench_triple arm-linux-gnueabihf)
set(firbench_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

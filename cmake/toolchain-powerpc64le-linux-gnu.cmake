# Linux on POWER8 and later, little-endian (Debian ppc64el), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(firbench_triple powerpc64le-linux-gnu)
set(firbench_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

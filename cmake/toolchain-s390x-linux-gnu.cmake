# Linux on IBM Z (Debian s390x, z196 and later; big-endian), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(firbench_triple s390x-linux-gnu)
set(firbench_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

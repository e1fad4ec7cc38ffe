# Linux on 32-bit x86 (Debian i386: i686), run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(firbench_triple i686-linux-gnu)
set(firbench_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

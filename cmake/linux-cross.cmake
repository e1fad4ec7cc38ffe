# What every Linux cross toolchain file here shares: Debian's cross compiler
# for the triple, its libraries under /usr/<triple>, and qemu-user to run
# what it builds. A toolchain file sets CMAKE_SYSTEM_PROCESSOR,
# firbench_triple and firbench_qemu, then includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${firbench_triple}-gcc)
set(CMAKE_CXX_COMPILER ${firbench_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${firbench_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static programs: they run on any release of the architecture, and the
# Debian package needs no dependencies that dpkg-shlibdeps could not find
# for a cross build.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR ${firbench_qemu};-L;/usr/${firbench_triple})

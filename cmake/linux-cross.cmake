# What every Linux cross toolchain file here shares: Debian's cross compiler
# for the triple, its libraries under /usr/<triple>, and qemu-user to run
# what it builds. A toolchain file sets CMAKE_SYSTEM_PROCESSOR,
# firbench_triple and firbench_qemu, and firbench_clang where the target is
# built with Debian's clang of that version instead of the cross GCC, then
# includes this file.
set(CMAKE_SYSTEM_NAME Linux)
if(DEFINED firbench_clang)
  # clang for the triple, with the cross GCC's headers, libraries and
  # linker (its ld: lld fails on the C library's relaxations). The sysroot
  # keeps the build machine's own /usr/include out of the search, which
  # clang would otherwise add after the triple's headers.
  set(CMAKE_C_COMPILER clang-${firbench_clang})
  set(CMAKE_CXX_COMPILER clang++-${firbench_clang})
  set(CMAKE_C_COMPILER_TARGET ${firbench_triple})
  set(CMAKE_CXX_COMPILER_TARGET ${firbench_triple})
  set(CMAKE_SYSROOT /usr/${firbench_triple})
  # The triple's binutils, which ld's programs are made for (llvm-strip
  # refuses the static programs GNU ld links, and the package strips them),
  # but for the guards' objdump: GNU objdump (2.40) decodes a program's code
  # with the extensions of the last mapping symbol before it, and clang 16
  # writes none, so in a linked program it would show the vector
  # instructions of clang's objects as raw words, out of the fused
  # multiply-add check's sight. clang's own objdump reads them.
  foreach(tool IN ITEMS AR RANLIB NM STRIP OBJCOPY READELF ADDR2LINE)
    string(TOLOWER ${tool} name)
    set(CMAKE_${tool} ${firbench_triple}-${name})
  endforeach()
  set(CMAKE_OBJDUMP llvm-objdump-${firbench_clang})
else()
  set(CMAKE_C_COMPILER ${firbench_triple}-gcc)
  set(CMAKE_CXX_COMPILER ${firbench_triple}-g++)
endif()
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

# Install rules and CPack settings, included by the top-level CMakeLists.txt
# after the programs' targets exist: what `cmake --install` puts where, and
# the packages made of it (`cmake --build --preset NAME --target package`).
# firbench_debian_arch comes from the architecture table of CMakeLists.txt.

# Installed: the two programs, their manual pages, the README with the
# documents and charts it links to, the changes and the licence.
include(GNUInstallDirs)
install(TARGETS firbench firbench-kernels RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(firbench_contact "firbench developers <firbench@users.noreply.github.com>")
if(WIN32)
  # The ZIP: the programs, the licence and how to run them at its top.
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES packaging/README-windows.txt DESTINATION . RENAME README.txt)
else()
  install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN man EXCLUDE)
  install(FILES bench/performance.svg bench/scaling.svg DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
  # Manual pages, and the changelogs and copyright file where Debian keeps
  # them, compressed at build time as Debian requires (-n: no timestamp).
  find_program(FIRBENCH_GZIP gzip REQUIRED)
  set(firbench_compressed)
  foreach(source docs/man/firbench.1 docs/man/firbench-kernels.1 CHANGELOG.md packaging/changelog.Debian)
    get_filename_component(name ${source} NAME)
    if(name STREQUAL "CHANGELOG.md")
      set(name changelog)
    endif()
    set(output ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
      COMMAND ${FIRBENCH_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${output}
      DEPENDS ${source} VERBATIM)
    list(APPEND firbench_compressed ${output})
  endforeach()
  add_custom_target(firbench_compressed_docs ALL DEPENDS ${firbench_compressed})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Stripped (`cmake --install --strip`, and CPack) as Debian strips: also
    # without the compiler's .comment and the .note section.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      foreach(program firbench firbench-kernels)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
    # Bound at start-up, the global offset table read-only, as in Debian's
    # own builds.
    foreach(program firbench firbench-kernels)
      target_link_options(${program} PRIVATE LINKER:-z,relro,-z,now)
    endforeach()
    # Not uploaded to the Debian archive: the override file says why; a cross
    # build's static programs add the reason for theirs.
    file(READ ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides overrides)
    if(CMAKE_CROSSCOMPILING)
      file(READ ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-static static_overrides)
      string(APPEND overrides "${static_overrides}")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/lintian-overrides "${overrides}")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME firbench)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/firbench.1.gz ${PROJECT_BINARY_DIR}/packaging/firbench-kernels.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
                packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Packages of the installed files (`cmake --build --preset NAME --target
# package`): a Debian package from a Linux build, a ZIP from a Windows one.
set(CPACK_PACKAGE_VENDOR "the firbench developers")
set(CPACK_PACKAGE_CONTACT "${firbench_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-thread benchmark of a double-precision FIR filter")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "firbench times one processor thread running a fixed 164-tap FIR low-pass"
  "filter in IEEE double precision over 60,000,000 samples, with the SIMD"
  "kernel it measures fastest at start-up (the widest, unless a narrower one"
  "is clearly faster), and prints a two-line report. Its arithmetic is exact:"
  "every machine computes the same outputs bit for bit."
  "firbench-kernels lists the kernels built in and the one firbench uses.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Debian revision 1 of upstream 1.0: a package of the project's own
  # release, with its changelog.Debian.gz beside the upstream changelog.gz.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Directories 0755 and files 0644 or 0755, whatever the source tree has.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(firbench_debian_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${firbench_debian_arch})
  endif()
  # Cross builds link statically (cmake/linux-cross.cmake): dpkg-shlibdeps
  # finds no package of the target architecture behind the cross libraries,
  # and the programs need none.
  if(NOT CMAKE_CROSSCOMPILING)
    # dpkg-shlibdeps (Debian package dpkg-dev) names the libraries it links.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)

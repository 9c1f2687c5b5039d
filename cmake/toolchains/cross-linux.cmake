# Cross builds for the other Android architectures against Debian's cross
# sysroots (/usr/<triple>): clang with --target and lld, as the NDK builds,
# run through qemu-user (this machine has no binfmt: every target program
# goes through the emulator). Included by the per-architecture files, which
# set TARVO_CROSS_TRIPLE, TARVO_CROSS_PROCESSOR, TARVO_CROSS_FLAGS and
# TARVO_CROSS_EMULATOR. Objects built against glibc stand in for bionic ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TARVO_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${TARVO_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TARVO_CROSS_TRIPLE})
# Not a --sysroot: the libraries' linker scripts name absolute paths, which
# clang finds by the triple under /usr/<triple> as Debian lays them out.
# GCC's cross crt files, libgcc and libstdc++ (for the tests) live outside
# the sysroot, under /usr/lib/gcc-cross.
set(_tarvo_cross "--gcc-toolchain=/usr ${TARVO_CROSS_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${_tarvo_cross}")
set(CMAKE_CXX_FLAGS_INIT "${_tarvo_cross}")
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld ${_tarvo_cross}")
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVO_CROSS_EMULATOR})
set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

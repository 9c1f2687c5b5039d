# x86's instruction set, on Debian's i686 sysroot. The host CPU runs i686
# programs itself, and qemu-i386 7.2 hangs in pthread_join, so the
# "emulator" is the sysroot's dynamic loader (run-i686.sh): it runs the
# program with the sysroot's libraries. Such a program's /proc/self/exe is
# the loader.
set(TARVO_CROSS_TRIPLE i686-linux-gnu)
set(TARVO_CROSS_PROCESSOR i686)
set(TARVO_CROSS_FLAGS "-march=i686 -msse3 -mstackrealign")
set(TARVO_CROSS_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-i686.sh)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)

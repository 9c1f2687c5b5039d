# arm64-v8a's instruction set, on Debian's aarch64 sysroot.
set(TARVO_CROSS_TRIPLE aarch64-linux-gnu)
set(TARVO_CROSS_PROCESSOR aarch64)
set(TARVO_CROSS_FLAGS "")
set(TARVO_CROSS_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)

# armeabi-v7a's instruction set: ARMv7-A in Thumb-2 with VFPv3-D16, as the
# NDK compiles it, on Debian's armhf sysroot (hard-float calls, where
# Android's are soft-float: the code is the same, the calling convention of
# floating-point arguments, which the interface has none of, differs).
set(TARVO_CROSS_TRIPLE arm-linux-gnueabihf)
set(TARVO_CROSS_PROCESSOR armv7-a)
set(TARVO_CROSS_FLAGS "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(TARVO_CROSS_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)

# 32-bit ARM hard-float (Debian's armhf): the target's ABI, built with
# Debian's clang for armhf, its cross binutils and C/C++ run-times, against
# the armhf multiarch packages (scripts/setup --armhf installs them).
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# Test programs run through qemu-user; code generators (gSOAP's) are the
# machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QX_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QX_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QX_TRIPLE})
# Debian armhf's baseline: ARMv7-A, VFPv3-D16, Thumb-2.
set(QX_ARMHF_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mthumb")
set(CMAKE_C_FLAGS_INIT "${QX_ARMHF_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QX_ARMHF_FLAGS}")
set(CMAKE_LIBRARY_ARCHITECTURE ${QX_TRIPLE})

# -dev packages that cannot sit beside their native twin are unpacked here
# by scripts/setup --armhf.
set(QX_ARMHF_PREFIX /opt/qx-armhf/usr)
list(APPEND CMAKE_PREFIX_PATH ${QX_ARMHF_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QX_ARMHF_PREFIX}/lib/${QX_TRIPLE}/pkgconfig:/usr/lib/${QX_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The armhf programs run under qemu-user; their loader and libraries are the
# multiarch ones under / (libc6:armhf), the same that the libraries link.
find_program(QX_QEMU_ARM qemu-arm)
if(QX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QX_QEMU_ARM};-L;/)
endif()

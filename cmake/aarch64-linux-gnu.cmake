# Cross build for 64-bit Arm with Debian's cross compiler
# (crossbuild-essential-arm64) against the arm64 multiarch packages, which
# install their libraries and CMake packages under the aarch64-linux-gnu
# paths beside the host's. Test programs, test discovery included, run under
# qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Build tools are the host's; everything linked in must be arm64, which the
# multiarch directories guarantee as long as no host library path leaks in.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The arm64 dynamic loader and libc of the multiarch libc6:arm64 (which
# libhwy1:arm64 needs anyway) sit at their usual paths, so qemu needs no
# separate sysroot.
find_program(QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64})

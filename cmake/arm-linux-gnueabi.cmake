# Debian armel (32-bit Arm, soft-float calling convention, no NEON), run
# under qemu.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MANDEL_GNU_TYPE arm-linux-gnueabi)
set(MANDEL_MULTIARCH arm-linux-gnueabi)
set(MANDEL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

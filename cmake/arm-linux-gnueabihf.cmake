# Debian armhf (32-bit Arm, hard float), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MANDEL_GNU_TYPE arm-linux-gnueabihf)
set(MANDEL_MULTIARCH arm-linux-gnueabihf)
set(MANDEL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

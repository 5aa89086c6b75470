# Debian ppc64el (64-bit POWER, little-endian), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(MANDEL_GNU_TYPE powerpc64le-linux-gnu)
set(MANDEL_MULTIARCH powerpc64le-linux-gnu)
set(MANDEL_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

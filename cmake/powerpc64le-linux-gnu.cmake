# Debian ppc64el (64-bit POWER, little-endian), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(MANDEL_GNU_TYPE powerpc64le-linux-gnu)
set(MANDEL_MULTIARCH powerpc64le-linux-gnu)
set(MANDEL_QEMU qemu-ppc64le)
# qemu emulates a POWER9 unless told otherwise, and Highway's PPC10 target,
# compiled wherever the compiler knows POWER10, would go untested.
set(MANDEL_QEMU_ARGS -cpu power10)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# Debian s390x (64-bit IBM Z, big-endian), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(MANDEL_GNU_TYPE s390x-linux-gnu)
set(MANDEL_MULTIARCH s390x-linux-gnu)
set(MANDEL_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

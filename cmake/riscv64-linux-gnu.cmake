# Debian riscv64 (64-bit RISC-V, a release architecture from Debian 13 on),
# run under qemu.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(MANDEL_GNU_TYPE riscv64-linux-gnu)
set(MANDEL_MULTIARCH riscv64-linux-gnu)
set(MANDEL_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

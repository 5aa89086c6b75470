# What the cross builds for other Debian architectures share: Debian's cross
# compiler for the GNU type MANDEL_GNU_TYPE against the multiarch packages of
# MANDEL_MULTIARCH, which install their libraries and CMake packages under
# /usr/lib/MANDEL_MULTIARCH beside the host's. Included by the toolchain file
# of each architecture; tools/test-cross says which packages it needs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${MANDEL_MULTIARCH})

set(CMAKE_C_COMPILER ${MANDEL_GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${MANDEL_GNU_TYPE}-g++)

# Build tools are the host's; everything linked in must be the target's,
# which the multiarch directories guarantee as long as no host library path
# leaks in: pkg-config reads the target's modules only (and the folder of
# development files that tools/test-cross unpacks for the packages that
# cannot be installed beside the host's).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "$ENV{MANDEL_CROSS_PKG_CONFIG}:/usr/lib/${MANDEL_MULTIARCH}/pkgconfig:/usr/share/pkgconfig")

# Test programs, test discovery included, run under qemu's user-mode
# emulator where the host cannot run them itself. The target's dynamic
# loader and libc (libc6 of its architecture) sit at their usual paths, so
# qemu needs no separate sysroot. MANDEL_QEMU_ARGS, where a toolchain file
# sets it, picks the CPU qemu emulates.
# Where the host runs the target's programs itself (i386 on x86-64), env
# stands in for the emulator: CMake runs a build's own programs (the icon
# tool) during a cross build only when it is given one.
if(MANDEL_QEMU)
  find_program(MANDEL_QEMU_PROGRAM NAMES ${MANDEL_QEMU}-static ${MANDEL_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MANDEL_QEMU_PROGRAM} ${MANDEL_QEMU_ARGS})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR env)
endif()

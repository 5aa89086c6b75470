# Installs genv's component into a fresh prefix, builds tests/genv_install
# against it twice (find_package, then pkg-config alone) and runs each
# build under SDL's dummy video driver; the picture each one saves must be
# the 7 x 3 box it drew.
#
# -DBUILD_DIR= the project's build tree, -DSOURCE_DIR= tests/genv_install,
# -DWORK= a scratch folder, -DCXX= the compiler, -DGENERATOR=,
# -DEXTRA_FLAGS= what the library was built with that its users must
# compile and link with too (sanitizers), separated by spaces.
#
# With -DINSTALLED=ON instead of -DBUILD_DIR, the genv installed on the
# system (Debian's libgenv-dev) is the one built against, found where
# CMake and pkg-config look by themselves (debian/tests/build-on-genv).
set(required SOURCE_DIR WORK CXX GENERATOR)
if(NOT INSTALLED)
  list(APPEND required BUILD_DIR)
endif()
foreach(v ${required})
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()

set(EXTRA_FLAGS_STRING "${EXTRA_FLAGS}")
separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${EXTRA_FLAGS}")

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${cmd}\nfailed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

# Reads a little-endian unsigned field of `size` bytes at `offset` of hex.
function(le_field hex offset size out)
  set(value 0)
  math(EXPR last "${offset} + ${size} - 1")
  foreach(i RANGE ${last} ${offset} -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(check_picture file how)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${how}: the program saved no ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(SUBSTRING "${hex}" 0 4 magic)
  if(NOT magic STREQUAL "424d")
    message(FATAL_ERROR "${how}: ${file} is not a BMP")
  endif()
  le_field("${hex}" 10 4 data)
  le_field("${hex}" 18 4 w)
  le_field("${hex}" 22 4 h)
  le_field("${hex}" 28 2 bpp)
  if(NOT w EQUAL 7 OR NOT h EQUAL 3 OR (NOT bpp EQUAL 24 AND NOT bpp EQUAL 32))
    message(FATAL_ERROR "${how}: a ${w} x ${h} picture of ${bpp} bits, not 7 x 3")
  endif()
  # Every row, padded to 4 bytes, holds the box's colour, blue first.
  math(EXPR bytes "${bpp} / 8")
  math(EXPR stride "(7 * ${bytes} + 3) / 4 * 4")
  foreach(row RANGE 2)
    foreach(col RANGE 6)
      math(EXPR at "(${data} + ${row} * ${stride} + ${col} * ${bytes}) * 2")
      string(SUBSTRING "${hex}" ${at} 6 bgr)
      if(NOT bgr STREQUAL "cd9a12")
        message(FATAL_ERROR "${how}: pixel ${col},${row} is ${bgr} (blue, green, red), not cd9a12")
      endif()
    endforeach()
  endforeach()
endfunction()

if(INSTALLED)
  set(prefix "/usr")
  set(prefix_path "")
else()
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --component genv --prefix "${prefix}")
  set(prefix_path "-DCMAKE_PREFIX_PATH=${prefix}")
endif()
foreach(f include/genv/graphics)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "the genv component installed no ${f}")
  endif()
endforeach()

# SDL's dummy driver must be asked for by name: the library refuses, as no
# display, a driver that shows nothing unless the user chose it.
set(run_env ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)

# By CMake.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK}/by-cmake" -G "${GENERATOR}"
  ${prefix_path} "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS_STRING}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS_STRING}")
run(${CMAKE_COMMAND} --build "${WORK}/by-cmake")
run(${run_env} "${WORK}/by-cmake/consumer" "${WORK}/by-cmake.bmp")
check_picture("${WORK}/by-cmake.bmp" "find_package(genv)")

# By pkg-config, the way docs/graphics-library.md gives it.
find_program(PKG_CONFIG pkg-config REQUIRED)
if(NOT INSTALLED)
  file(GLOB_RECURSE pc_file "${prefix}/genv.pc")
  if(NOT pc_file)
    message(FATAL_ERROR "the genv component installed no genv.pc")
  endif()
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(pc_path "${pc_dir}")
  if(DEFINED ENV{PKG_CONFIG_PATH})
    string(APPEND pc_path ":$ENV{PKG_CONFIG_PATH}")
  endif()
  set(ENV{PKG_CONFIG_PATH} "${pc_path}")
endif()
execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs --static genv
  RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config genv failed: ${err}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("${CXX}" -std=c++17 -Wall -Wextra -Werror ${EXTRA_FLAGS} "${SOURCE_DIR}/main.cpp" -o "${WORK}/by-pkg-config"
  ${pc_flags})
run(${run_env} "${WORK}/by-pkg-config" "${WORK}/by-pkg-config.bmp")
check_picture("${WORK}/by-pkg-config.bmp" "pkg-config genv")

# End-to-end tests: the real viewer in a real X server (Xvfb), driven with
# XTEST, once on each SDL 1.2 runtime. Included from tests/CMakeLists.txt.
#
# Needs at build time: pkg-config modules x11, xtst, xcomposite (Debian
# libx11-dev, libxtst-dev, libxcomposite-dev). At run time: Xvfb (xvfb);
# the sdl12-compat test also needs libsdl1.2-compat, and the window-manager
# tests (e2e_wm_...) openbox. A missing Xvfb, runtime or openbox makes the
# test report itself skipped.

set(MANDEL_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MANDEL_E2E_RUNTIMES classic sdl12compat)

find_package(Threads REQUIRED)
pkg_check_modules(MANDEL_E2E_X IMPORTED_TARGET x11 xtst xcomposite)

if(MANDEL_E2E_X_FOUND)
  # The harness (X plumbing, the program, read-back, pictures, sessions)
  # and one file per group of scenarios.
  add_executable(xdriver
    ${MANDEL_E2E_DIR}/harness/base.cpp
    ${MANDEL_E2E_DIR}/harness/pictures.cpp
    ${MANDEL_E2E_DIR}/harness/xserver.cpp
    ${MANDEL_E2E_DIR}/harness/program.cpp
    ${MANDEL_E2E_DIR}/harness/session.cpp
    ${MANDEL_E2E_DIR}/harness/private_server.cpp
    ${MANDEL_E2E_DIR}/harness/attach.cpp
    ${MANDEL_E2E_DIR}/harness/window_manager.cpp
    ${MANDEL_E2E_DIR}/harness/main.cpp
    ${MANDEL_E2E_DIR}/scenarios/pictures.cpp
    ${MANDEL_E2E_DIR}/scenarios/ignored_input.cpp
    ${MANDEL_E2E_DIR}/scenarios/endings.cpp
    ${MANDEL_E2E_DIR}/scenarios/failures.cpp
    ${MANDEL_E2E_DIR}/scenarios/load.cpp
    ${MANDEL_E2E_DIR}/scenarios/display_loss.cpp
    ${MANDEL_E2E_DIR}/scenarios/window_manager.cpp)
  target_include_directories(xdriver PRIVATE ${MANDEL_E2E_DIR}/harness)
  # Expected pictures come from the core's header-only reference, not from
  # the vectorised kernel the program paints with.
  target_include_directories(xdriver PRIVATE ${PROJECT_SOURCE_DIR}/viewer)
  target_link_libraries(xdriver PRIVATE PkgConfig::MANDEL_E2E_X Threads::Threads)

  # The fault-injection shim is preloaded into the program, so it must not
  # carry a sanitizer runtime of its own into a program that may have none.
  add_library(e2e_no_window MODULE ${MANDEL_E2E_DIR}/no_window.cpp)
  set_target_properties(e2e_no_window PROPERTIES PREFIX "")
  target_compile_options(e2e_no_window PRIVATE -fno-sanitize=all)
  target_link_options(e2e_no_window PRIVATE -fno-sanitize=all)

  set(MANDEL_E2E_ARGS --driver $<TARGET_FILE:xdriver> --shim $<TARGET_FILE:e2e_no_window>)
else()
  message(STATUS "e2e: x11/xtst/xcomposite development files not found; the e2e tests will report skipped")
  set(MANDEL_E2E_ARGS --driver none)
endif()

foreach(runtime IN LISTS MANDEL_E2E_RUNTIMES)
  add_test(NAME e2e_${runtime}
    COMMAND bash ${MANDEL_E2E_DIR}/run_e2e.sh ${MANDEL_E2E_ARGS}
            --program $<TARGET_FILE:mandelbrot> --runtime ${runtime})
  # 77: Xvfb, the runtime or the driver is missing on this machine.
  set_tests_properties(e2e_${runtime} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 1800
    LABELS e2e)
  # The same program under a real window manager that does not composite.
  add_test(NAME e2e_wm_${runtime}
    COMMAND bash ${MANDEL_E2E_DIR}/run_e2e.sh ${MANDEL_E2E_ARGS}
            --program $<TARGET_FILE:mandelbrot> --runtime ${runtime} --window-manager)
  set_tests_properties(e2e_wm_${runtime} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 600
    LABELS e2e)
endforeach()

# End-to-end tests: the real viewer in a real X server (Xvfb), driven with
# XTEST, once on each SDL 1.2 runtime; and the same scenarios under a Wayland
# compositor (sway headless), sdl12-compat over SDL3 as a native Wayland
# client, driven through VNC, under GNOME Shell (headless), driven through
# Mutter's remote desktop, natively and with the program an X11 client of
# its XWayland, and under KWin nested on an Xvfb, driven through XTEST there.
# Included from tests/CMakeLists.txt.
#
# Needs at build time: pkg-config modules x11, xtst, xcomposite, xscrnsaver
# (Debian libx11-dev, libxtst-dev, libxcomposite-dev, libxss-dev), and for the Wayland backend
# libvncclient (libvncserver-dev). At run time: Xvfb (xvfb); the
# sdl12-compat test also needs libsdl1.2-compat (libsdl1.2debian where it is
# sdl12-compat itself); the Wayland test sway, wayvnc, grim and an SDL 1.2
# over SDL3; the GNOME test gnome-shell, pipewire, wireplumber, dbus-daemon,
# python3-dbusmock and an SDL 1.2 over SDL3, through XWayland the same and
# xwayland with an SDL 1.2 that is not over SDL3; the KDE test kwin-wayland,
# dbus-daemon, gdbus (libglib2.0-bin) and an SDL 1.2 over SDL3; the
# window-manager tests (e2e_wm_...) openbox. A missing one makes
# the test report itself skipped.

set(MANDEL_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MANDEL_E2E_RUNTIMES classic sdl12compat)

find_package(Threads REQUIRED)
pkg_check_modules(MANDEL_E2E_X IMPORTED_TARGET x11 xtst xcomposite xscrnsaver)
# Which process each X client is, to count a program's windows over all its
# connections (Debian libxres-dev).
pkg_check_modules(MANDEL_E2E_XRES IMPORTED_TARGET xres)
# The Wayland backend's VNC client (Debian libvncserver-dev).
pkg_check_modules(MANDEL_E2E_VNC IMPORTED_TARGET libvncclient)

if(MANDEL_E2E_X_FOUND)
  # The harness (X plumbing, the program, read-back, pictures, sessions)
  # and one file per group of scenarios.
  add_executable(xdriver
    ${MANDEL_E2E_DIR}/harness/base.cpp
    ${MANDEL_E2E_DIR}/harness/child.cpp
    ${MANDEL_E2E_DIR}/harness/compositor.cpp
    ${MANDEL_E2E_DIR}/harness/gnome.cpp
    ${MANDEL_E2E_DIR}/harness/gnome_windows.cpp
    ${MANDEL_E2E_DIR}/harness/gnome_input.cpp
    ${MANDEL_E2E_DIR}/harness/gnome_readback.cpp
    ${MANDEL_E2E_DIR}/harness/kde.cpp
    ${MANDEL_E2E_DIR}/harness/kde_windows.cpp
    ${MANDEL_E2E_DIR}/harness/kde_input.cpp
    ${MANDEL_E2E_DIR}/harness/kde_readback.cpp
    ${MANDEL_E2E_DIR}/harness/pictures.cpp
    ${MANDEL_E2E_DIR}/harness/presents.cpp
    ${MANDEL_E2E_DIR}/harness/link.cpp
    ${MANDEL_E2E_DIR}/harness/xserver.cpp
    ${MANDEL_E2E_DIR}/harness/x_display.cpp
    ${MANDEL_E2E_DIR}/harness/x_screensaver.cpp
    ${MANDEL_E2E_DIR}/harness/screensaver.cpp
    ${MANDEL_E2E_DIR}/harness/program.cpp
    ${MANDEL_E2E_DIR}/harness/session.cpp
    ${MANDEL_E2E_DIR}/harness/private_server.cpp
    ${MANDEL_E2E_DIR}/harness/attach.cpp
    ${MANDEL_E2E_DIR}/harness/window_manager.cpp
    ${MANDEL_E2E_DIR}/harness/watchdog.cpp
    ${MANDEL_E2E_DIR}/harness/main.cpp
    ${MANDEL_E2E_DIR}/scenarios/pictures.cpp
    ${MANDEL_E2E_DIR}/scenarios/ignored_input.cpp
    ${MANDEL_E2E_DIR}/scenarios/endings.cpp
    ${MANDEL_E2E_DIR}/scenarios/failures.cpp
    ${MANDEL_E2E_DIR}/scenarios/load.cpp
    ${MANDEL_E2E_DIR}/scenarios/idle.cpp
    ${MANDEL_E2E_DIR}/scenarios/display_loss.cpp
    ${MANDEL_E2E_DIR}/scenarios/desktop_idle.cpp
    ${MANDEL_E2E_DIR}/scenarios/window_icon.cpp
    ${MANDEL_E2E_DIR}/scenarios/remote.cpp
    ${MANDEL_E2E_DIR}/scenarios/events.cpp
    ${MANDEL_E2E_DIR}/scenarios/window_manager.cpp
    ${MANDEL_E2E_DIR}/scenarios/watchdog.cpp
    ${MANDEL_E2E_DIR}/scenarios/bench.cpp)
  target_include_directories(xdriver PRIVATE ${MANDEL_E2E_DIR}/harness ${MANDEL_E2E_DIR})
  # Expected pictures come from the core's header-only reference, not from
  # the vectorised kernel the program paints with.
  target_include_directories(xdriver PRIVATE ${PROJECT_SOURCE_DIR}/viewer)
  # The window's icon is checked against the build's own drawing of it, at
  # the sizes the program is built with.
  target_include_directories(xdriver PRIVATE ${PROJECT_SOURCE_DIR}/desktop)
  # The events scenario names the codes it expects by the library's names.
  target_include_directories(xdriver PRIVATE ${PROJECT_SOURCE_DIR}/genv)
  list(JOIN MANDEL_WINDOW_ICON_SIZES "," icon_sizes)
  target_compile_definitions(xdriver PRIVATE MANDEL_E2E_WINDOW_ICON_SIZES="${icon_sizes}")
  target_link_libraries(xdriver PRIVATE PkgConfig::MANDEL_E2E_X Threads::Threads ZLIB::ZLIB)
  if(MANDEL_E2E_XRES_FOUND)
    target_link_libraries(xdriver PRIVATE PkgConfig::MANDEL_E2E_XRES)
    target_compile_definitions(xdriver PRIVATE MANDEL_E2E_HAVE_XRES)
  endif()
  # GNOME Shell is reached through a python3-dbus helper beside the driver.
  target_compile_definitions(xdriver PRIVATE MANDEL_E2E_GNOME_BUS="${MANDEL_E2E_DIR}/harness/gnome_bus.py")
  # The stand-in for the desktop's screen-saver service, python3-dbus too.
  target_compile_definitions(xdriver PRIVATE
    MANDEL_E2E_SCREENSAVER_BUS="${MANDEL_E2E_DIR}/harness/screensaver_bus.py")
  if(MANDEL_E2E_VNC_FOUND)
    target_sources(xdriver PRIVATE
      ${MANDEL_E2E_DIR}/harness/wayland.cpp
      ${MANDEL_E2E_DIR}/harness/wayland_windows.cpp
      ${MANDEL_E2E_DIR}/harness/wayland_input.cpp
      ${MANDEL_E2E_DIR}/harness/wayland_readback.cpp)
    target_compile_definitions(xdriver PRIVATE MANDEL_E2E_WAYLAND)
    target_link_libraries(xdriver PRIVATE PkgConfig::MANDEL_E2E_VNC)
  else()
    message(STATUS "e2e: libvncclient development files not found; e2e_wayland will report skipped")
  endif()

  # The delayed link by itself, to run a program over a slow link by hand
  # (docs/testing.md).
  add_executable(e2e_link ${MANDEL_E2E_DIR}/link_main.cpp ${MANDEL_E2E_DIR}/harness/link.cpp
    ${MANDEL_E2E_DIR}/harness/base.cpp)
  target_include_directories(e2e_link PRIVATE ${MANDEL_E2E_DIR}/harness)
  target_link_libraries(e2e_link PRIVATE Threads::Threads)

  # The fault-injection shim is preloaded into the program, so it must not
  # carry a sanitizer runtime of its own into a program that may have none.
  add_library(e2e_no_window MODULE ${MANDEL_E2E_DIR}/no_window.cpp)
  set_target_properties(e2e_no_window PROPERTIES PREFIX "")
  target_compile_options(e2e_no_window PRIVATE -fno-sanitize=all)
  target_link_options(e2e_no_window PRIVATE -fno-sanitize=all)

  # The recorder of the program's presents, preloaded the same way: SDL
  # 1.2's headers for the surface's layout, no SDL library linked.
  add_library(e2e_presents MODULE ${MANDEL_E2E_DIR}/presents.cpp)
  set_target_properties(e2e_presents PROPERTIES PREFIX "")
  target_include_directories(e2e_presents PRIVATE $<TARGET_PROPERTY:PkgConfig::SDL,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(e2e_presents PRIVATE -fno-sanitize=all)
  target_link_options(e2e_presents PRIVATE -fno-sanitize=all)
  target_link_libraries(e2e_presents PRIVATE ${CMAKE_DL_LIBS})
  # A program on the library that writes down the key and button events it
  # gets, which a scenario sends it on each runtime.
  add_executable(e2e_events ${MANDEL_E2E_DIR}/events_program.cpp)
  target_link_libraries(e2e_events PRIVATE genv PkgConfig::SDL)
  # Building the driver builds what it preloads and runs.
  add_dependencies(xdriver e2e_no_window e2e_presents e2e_events)

  set(MANDEL_E2E_ARGS --driver $<TARGET_FILE:xdriver> --shim $<TARGET_FILE:e2e_no_window>
                      --presents $<TARGET_FILE:e2e_presents> --events-program $<TARGET_FILE:e2e_events>)
else()
  message(STATUS "e2e: x11/xtst/xcomposite/xscrnsaver development files not found; the e2e tests will report skipped")
  set(MANDEL_E2E_ARGS --driver none)
endif()

# One end-to-end run of the driver over the program: NAME, its TIMEOUT in
# seconds, then run_e2e.sh's arguments. Exit 77 (skipped) means what the run
# needs (Xvfb, a runtime, the driver, a compositor and its tools) is missing
# on this machine; the run says which.
function(mandel_e2e_test name timeout)
  add_test(NAME ${name}
    COMMAND bash ${MANDEL_E2E_DIR}/run_e2e.sh ${MANDEL_E2E_ARGS} --program $<TARGET_FILE:mandelbrot> ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout} LABELS e2e)
endfunction()

foreach(runtime IN LISTS MANDEL_E2E_RUNTIMES)
  mandel_e2e_test(e2e_${runtime} 1800 --runtime ${runtime})
  # The same program under a real window manager that does not composite.
  mandel_e2e_test(e2e_wm_${runtime} 600 --runtime ${runtime} --window-manager)
endforeach()

# sway: sway, wayvnc, grim, the VNC client library and an SDL 1.2 over SDL3.
mandel_e2e_test(e2e_wayland 1800 --runtime sdl12compat --display wayland)

# The same on an output scaled as a desktop on a dense screen is, by 2 and
# by 1.5: the window must be 400 x 300 of the desktop's units, show the
# picture enlarged, and zoom on the picture pixel under the pointer. At 2
# the picture and click scenarios read the picture back exactly; at 1.5,
# where the compositor mixes neighbouring pixels, scaled_picture_and_zooms
# checks it where it is exact (see there).
set(MANDEL_E2E_SCALED_2
  first_picture the_window_is_named zoom_centre zoom_top_left_corner zoom_bottom_right_corner
  zoom_three_in_turn zoom_on_the_focusing_press two_presses_during_first_paint two_presses_during_a_zoom_paint
  scaled_picture_and_zooms scaled_keeps_a_users_own_setting)
set(MANDEL_E2E_SCALED_1_5 scaled_picture_and_zooms scaled_keeps_a_users_own_setting)
foreach(scale 2 1.5)
  string(REPLACE "." "_" scale_name ${scale})
  list(JOIN MANDEL_E2E_SCALED_${scale_name} "," scenarios)
  mandel_e2e_test(e2e_wayland_scaled_${scale_name} 600 --runtime sdl12compat --display wayland
                  --output-scale ${scale} --only ${scenarios})
endforeach()

# GNOME: GNOME Shell, PipeWire, WirePlumber, dbus-daemon, python3-dbusmock
# and an SDL 1.2 over SDL3.
mandel_e2e_test(e2e_gnome 1800 --runtime sdl12compat --display gnome)

# GNOME as Debian 12 and 13 start it, the program an X11 client of its
# XWayland: the same and xwayland, on each SDL 1.2 runtime that is not over
# SDL3 (which goes to GNOME natively, as e2e_gnome).
foreach(runtime IN LISTS MANDEL_E2E_RUNTIMES)
  mandel_e2e_test(e2e_gnome_xwayland_${runtime} 1800 --runtime ${runtime} --display gnome-xwayland)
endforeach()

# KDE: KWin 6 nested on an Xvfb, a session bus (dbus-daemon, gdbus) and an
# SDL 1.2 over SDL3.
mandel_e2e_test(e2e_kde 1800 --runtime sdl12compat --display kde)

# The driver started as a script's background job is, with SIGINT and
# SIGQUIT ignored: the program must still start as from a user's shell, with
# neither ignored, and end on SIGINT.
add_test(NAME e2e_driver_started_ignoring_sigint
  COMMAND bash -c "trap '' INT QUIT; exec bash \"$0\" \"$@\"" ${MANDEL_E2E_DIR}/run_e2e.sh ${MANDEL_E2E_ARGS}
          --program $<TARGET_FILE:mandelbrot> --runtime sdl12compat --only ends_on_sigint)
set_tests_properties(e2e_driver_started_ignoring_sigint PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS e2e)

# The driver's own last guard: a scenario stuck where its hang guards do not
# reach ends the run with the driver's and the program's stacks.
add_test(NAME e2e_watchdog
  COMMAND bash ${MANDEL_E2E_DIR}/watchdog_check.sh ${MANDEL_E2E_ARGS} --program $<TARGET_FILE:mandelbrot>
          --runtime sdl12compat)
set_tests_properties(e2e_watchdog PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS e2e)

# The library's example program: its window read back against the picture
# it draws off screen, on each runtime.
if(MANDEL_E2E_X_FOUND)
  add_executable(example_readback ${MANDEL_E2E_DIR}/example_readback.cpp)
  target_link_libraries(example_readback PRIVATE PkgConfig::MANDEL_E2E_X)
  foreach(runtime IN LISTS MANDEL_E2E_RUNTIMES)
    add_test(NAME e2e_example_${runtime}
      COMMAND bash ${MANDEL_E2E_DIR}/example.sh --example $<TARGET_FILE:genv_demo>
              --readback $<TARGET_FILE:example_readback> --runtime ${runtime})
    set_tests_properties(e2e_example_${runtime} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS e2e)
  endforeach()
endif()

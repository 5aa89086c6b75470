# The library under a headless Wayland compositor: a lost compositor against
# a close request. Included from tests/CMakeLists.txt. At run time it needs
# sway and SDL 1.2 as sdl12-compat over SDL 3 (Debian 14); elsewhere the
# test reports itself skipped.
add_executable(wayland_painter ${CMAKE_CURRENT_LIST_DIR}/painter.cpp)
target_link_libraries(wayland_painter PRIVATE genv)
add_test(NAME wayland_loss
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lost_compositor.sh $<TARGET_FILE:wayland_painter>)
set_tests_properties(wayland_loss PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS wayland)

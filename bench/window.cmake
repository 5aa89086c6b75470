# Whole pictures in a real window; run under Xvfb by run_window_bench.sh, or
# under a Wayland compositor by run_wayland_bench.sh. Its bare floor writes
# into the SDL window surface itself.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/bench_window.cpp)
target_link_libraries(bench_window PRIVATE mandel_render PkgConfig::SDL)

# An earlier renderer to measure against in the same process, for example
#   git show 1ed8b61:viewer/render.cpp > /tmp/render_before.cpp
#   cmake ... -DMANDEL_BENCH_BEFORE=/tmp/render_before.cpp
# It is built under another name, beside the current one. Up to 1ed8b61
# render.cpp is the whole renderer; after it, render.cpp is the painting
# loop alone, and one taken from there counts with this tree's parts
# (render_reuse, render_batches, render_threads).
set(MANDEL_BENCH_BEFORE "" CACHE FILEPATH "A render.cpp built into bench_window as the variant \"before\"")
if(MANDEL_BENCH_BEFORE)
  add_library(render_before OBJECT ${MANDEL_BENCH_BEFORE})
  # Its knobs, where it has any, keep their defaults under their own name.
  target_compile_definitions(render_before PRIVATE mandelbrot=mandelbrot_before render_tuning=render_tuning_before)
  target_link_libraries(render_before PRIVATE mandel_render)
  target_sources(bench_window PRIVATE $<TARGET_OBJECTS:render_before>)
  target_compile_definitions(bench_window PRIVATE MANDEL_BENCH_BEFORE)
endif()

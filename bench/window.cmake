# Whole pictures in a real window; run under Xvfb by run_window_bench.sh.
# Its bare floor writes into the SDL window surface itself.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/bench_window.cpp)
target_link_libraries(bench_window PRIVATE mandel_render PkgConfig::SDL)

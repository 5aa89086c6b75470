# Whole pictures in a real window; run under Xvfb by run_window_bench.sh.
# Its bare floor writes into the SDL window surface itself.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/bench_window.cpp)
target_link_libraries(bench_window PRIVATE mandel_render PkgConfig::SDL)

# Starts the program itself, queues a zoom path of presses and times it to
# its exit; for profiling the whole program (perf record -g) under Xvfb.
pkg_check_modules(MANDEL_BENCH_X QUIET IMPORTED_TARGET x11 xtst)
if(MANDEL_BENCH_X_FOUND)
  add_executable(path_driver ${CMAKE_CURRENT_LIST_DIR}/path_driver.cpp)
  target_include_directories(path_driver PRIVATE ${PROJECT_SOURCE_DIR}/viewer)
  target_link_libraries(path_driver PRIVATE PkgConfig::MANDEL_BENCH_X)
endif()

# The counting kernel against the reference: once through the fast path
# (every SIMD target, shortcuts on and off), and once more with the fast
# path switched off, so the scalar path keeps its coverage.
find_package(Threads REQUIRED)
add_executable(kernel_test ${CMAKE_CURRENT_LIST_DIR}/kernel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/round_doubles.cpp)
target_link_libraries(kernel_test PRIVATE mandel_kernel GTest::gtest_main Threads::Threads)
# A kernel that loses track of a lane spins instead of failing, hence the
# time limit.
gtest_discover_tests(kernel_test
  TEST_PREFIX "fast."
  PROPERTIES TIMEOUT 300
  DISCOVERY_TIMEOUT 60)
gtest_discover_tests(kernel_test
  TEST_PREFIX "scalar."
  PROPERTIES ENVIRONMENT "MANDEL_KERNEL_PATH=scalar" TIMEOUT 300
  DISCOVERY_TIMEOUT 60)

# The counts of 68 views against those recorded on x86-64 (view_counts.txt,
# written by `view_counts` there): the same on every machine, through the
# reference and through the fast path on the best target this CPU has.
add_executable(view_counts ${CMAKE_CURRENT_LIST_DIR}/view_counts.cpp)
target_link_libraries(view_counts PRIVATE mandel_kernel)
foreach(path scalar fast)
  add_test(NAME view_counts.${path} COMMAND view_counts ${path} ${CMAKE_CURRENT_LIST_DIR}/view_counts.txt)
  set_tests_properties(view_counts.${path} PROPERTIES TIMEOUT 600)
endforeach()

# The event fuzz target: a repeatable seeded run that is part of the test
# suite, and, with clang, a libFuzzer build for open-ended
# runs (configure with clang and MANDEL_FUZZ=ON; target event_fuzz_libfuzzer).
add_library(event_fuzz_target STATIC ${CMAKE_CURRENT_LIST_DIR}/event_fuzz.cpp)
target_link_libraries(event_fuzz_target PUBLIC genv PkgConfig::SDL)

add_executable(event_fuzz_seeded ${CMAKE_CURRENT_LIST_DIR}/seeded_main.cpp)
target_link_libraries(event_fuzz_seeded PRIVATE event_fuzz_target)
add_test(NAME event_fuzz_seeded COMMAND event_fuzz_seeded 20000)
set_tests_properties(event_fuzz_seeded PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy" TIMEOUT 300)
if(SDL12_COMPAT_DIR)
  add_test(NAME sdl12compat.event_fuzz_seeded COMMAND event_fuzz_seeded 20000)
  set_tests_properties(sdl12compat.event_fuzz_seeded PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;LD_LIBRARY_PATH=${SDL12_COMPAT_DIR}" TIMEOUT 300)
endif()

# The drawing target: canvases of any size and every drawing operation on
# them, in the TrueType font the text tests use where it is installed.
add_library(draw_fuzz_target STATIC ${CMAKE_CURRENT_LIST_DIR}/draw_fuzz.cpp)
target_link_libraries(draw_fuzz_target PUBLIC genv)
if(MANDEL_TEST_FONT)
  target_compile_definitions(draw_fuzz_target PRIVATE GENV_TEST_FONT="${MANDEL_TEST_FONT}")
endif()
add_executable(draw_fuzz_seeded ${CMAKE_CURRENT_LIST_DIR}/draw_seeded_main.cpp)
target_link_libraries(draw_fuzz_seeded PRIVATE draw_fuzz_target)
add_test(NAME draw_fuzz_seeded COMMAND draw_fuzz_seeded 5000)
set_tests_properties(draw_fuzz_seeded PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy" TIMEOUT 300)

if(MANDEL_FUZZ)
  add_executable(draw_fuzz_libfuzzer ${CMAKE_CURRENT_LIST_DIR}/draw_libfuzzer_main.cpp)
  target_compile_options(draw_fuzz_libfuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(draw_fuzz_libfuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(draw_fuzz_libfuzzer PRIVATE draw_fuzz_target)

  add_executable(event_fuzz_libfuzzer ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_main.cpp)
  target_compile_options(event_fuzz_libfuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(event_fuzz_libfuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(event_fuzz_libfuzzer PRIVATE event_fuzz_target)
endif()

# The same interface with a view below it: the exported functions built into the test
# program over lb_processor, so that the tests can read every array of the kernel and
# the GPU object counts back. The bad-input tables run here too, with those checks.
file(GLOB reliability_internal_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/reliability/internal/*.cpp)
add_executable(reliability_internal_tests
  ${reliability_internal_sources}
  ${CMAKE_CURRENT_SOURCE_DIR}/reliability/bad_input_test.cpp
  ${PROJECT_SOURCE_DIR}/src/api/exports.cpp)
lumabrush_test_program(reliability_internal_tests)
target_include_directories(reliability_internal_tests PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/reliability)
target_compile_definitions(reliability_internal_tests PRIVATE LUMABRUSH_RELIABILITY_INTERNAL
  LUMABRUSH_SHARED_DIR="${LUMABRUSH_SHARED_DIR}")
target_link_libraries(reliability_internal_tests PRIVATE lb_processor lb_test_support GTest::gtest_main Threads::Threads)
# Rasterizing on the calling thread: these tests make thousands of draws over images
# of a few thousand pixels, where llvmpipe's hand-offs between many threads cost far
# more than the drawing (a minute instead of seconds on a many-core machine).
gtest_discover_tests(reliability_internal_tests TEST_PREFIX "internal." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 ENVIRONMENT "LP_NUM_THREADS=0")
# A probe that loads and unloads the library with dlopen/dlclose in a fresh process.
add_executable(dlopen_cycles_probe ${CMAKE_CURRENT_SOURCE_DIR}/reliability/probe/dlopen_cycles_probe.cpp)
target_link_libraries(dlopen_cycles_probe PRIVATE ${CMAKE_DL_LIBS})
target_include_directories(dlopen_cycles_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(reliability_tests dlopen_cycles_probe)
target_compile_definitions(reliability_tests PRIVATE
  DLOPEN_CYCLES_PROBE="$<TARGET_FILE:dlopen_cycles_probe>" LUMABRUSH_LIBRARY="$<TARGET_FILE:lumabrush>")
# A probe that caps its own address space and offers a large input.
add_executable(memory_cap_probe ${CMAKE_CURRENT_SOURCE_DIR}/reliability/probe/memory_cap_probe.cpp)
target_link_libraries(memory_cap_probe PRIVATE lumabrush)
add_dependencies(reliability_tests memory_cap_probe)
target_compile_definitions(reliability_tests PRIVATE MEMORY_CAP_PROBE="$<TARGET_FILE:memory_cap_probe>")

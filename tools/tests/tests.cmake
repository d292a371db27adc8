# The tool's tests: they run the built lumabrush and mksample programs, and some
# call the shared library in-process to compare with what the tool wrote.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB cli_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(cli_tests ${cli_test_sources})
lumabrush_test_program(cli_tests)
target_include_directories(cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
if(NOT DEFINED LUMABRUSH_SHARED_DIR)
  set(LUMABRUSH_SHARED_DIR "${PROJECT_SOURCE_DIR}/../shared")
endif()
target_compile_definitions(cli_tests PRIVATE
  LUMABRUSH_CLI_PATH="$<TARGET_FILE:lumabrush_cli>"
  MKSAMPLE_PATH="$<TARGET_FILE:mksample>"
  LUMABRUSH_SAMPLE_PATH="${LUMABRUSH_EXAMPLES_DIR}/sample.hdr"
  LUMABRUSH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  LUMABRUSH_VERSION="${PROJECT_VERSION}"
  LUMABRUSH_SHARED_DIR="${LUMABRUSH_SHARED_DIR}")
target_link_libraries(cli_tests PRIVATE lb_cli_core lb_mksample lb_imageio lumabrush OpenImageIO::OpenImageIO GTest::gtest_main
  Threads::Threads)
add_dependencies(cli_tests lumabrush_cli mksample lumabrush_examples)
gtest_discover_tests(cli_tests TEST_PREFIX "cli." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

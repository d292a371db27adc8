# The editor's tests: its parts in-process against the real library (GoogleTest),
# and the window itself driven under Xvfb with xdotool (skipped without Xvfb).
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB editor_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(editor_tests ${editor_test_sources})
lumabrush_test_program(editor_tests)
target_include_directories(editor_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(editor_tests PRIVATE lb_editor_core GTest::gtest_main Threads::Threads)
# The history tests compare the editor's pixels with the tool's replay of its script.
target_compile_definitions(editor_tests PRIVATE LUMABRUSH_CLI_PATH="$<TARGET_FILE:lumabrush_cli>")
add_dependencies(editor_tests lumabrush_cli)
gtest_discover_tests(editor_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME editor_window_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/window_test.py
      --editor $<TARGET_FILE:lumabrush_editor> --cli $<TARGET_FILE:lumabrush_cli> --mksample $<TARGET_FILE:mksample>
      --workdir ${CMAKE_CURRENT_BINARY_DIR}/window_test)
  set_tests_properties(editor_window_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 COST 30)
endif()

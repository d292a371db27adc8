# The brush event ring under ThreadSanitizer: its sources and its own test only, no GL.
# Not with another sanitizer build (they cannot be combined).
if(LUMABRUSH_SANITIZE)
  return()
endif()
add_executable(brush_queue_tsan
  ${PROJECT_SOURCE_DIR}/src/processor/brush_queue.cpp
  ${PROJECT_SOURCE_DIR}/src/messages/message_sink.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/processor/brush_queue_test.cpp)
target_include_directories(brush_queue_tsan PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_compile_options(brush_queue_tsan PRIVATE -fsanitize=thread -g -O1)
target_link_options(brush_queue_tsan PRIVATE -fsanitize=thread)
target_link_libraries(brush_queue_tsan PRIVATE GTest::gtest_main Threads::Threads)
add_test(NAME brush_queue_tsan COMMAND brush_queue_tsan)
set_tests_properties(brush_queue_tsan PROPERTIES TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")

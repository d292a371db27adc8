# No source outside src/messages writes to a stream itself.
add_test(NAME messages.no_direct_writes
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -P ${CMAKE_CURRENT_SOURCE_DIR}/messages/check_no_direct_writes.cmake)

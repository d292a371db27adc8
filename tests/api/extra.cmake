# A C host that knows only the public header.
add_executable(api_c_host ${CMAKE_CURRENT_SOURCE_DIR}/api/c_host.c)
target_link_libraries(api_c_host PRIVATE lumabrush m)
add_test(NAME api.c_host COMMAND api_c_host)

# The dynamic symbol table holds exactly the exported functions, unmangled.
add_test(NAME api.exported_symbols
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:lumabrush> -DMAP=${PROJECT_SOURCE_DIR}/cmake/lumabrush.map
          -P ${CMAKE_CURRENT_SOURCE_DIR}/api/check_exports.cmake)

# The library's own Radiance reader, for tests that hand a file's pixels over as floats.
target_link_libraries(api_tests PRIVATE lb_imageio)

# A C host whose first input initialises the device (no InitLibrary), in a process of its own.
add_executable(api_first_input_host ${CMAKE_CURRENT_SOURCE_DIR}/api/first_input_host.c)
target_link_libraries(api_first_input_host PRIVATE lumabrush)
add_test(NAME api.first_input_initialises COMMAND api_first_input_host)

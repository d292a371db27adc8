# A probe program that the device tests start with a broken EGL vendor setup, to see
# a failed device from the outside.
add_executable(gpu_failed_device_probe ${CMAKE_CURRENT_SOURCE_DIR}/gpu/probe/failed_device_probe.cpp)
target_link_libraries(gpu_failed_device_probe PRIVATE lb_gpu)
add_dependencies(gpu_tests gpu_failed_device_probe)
target_compile_definitions(gpu_tests PRIVATE
  GPU_FAILED_DEVICE_PROBE="$<TARGET_FILE:gpu_failed_device_probe>")

# Installation: the shared library (installed by the top-level CMakeLists.txt with its
# header), the command-line tool, a pkg-config file and a CMake package, so that
#   find_package(lumabrush)  gives the imported target lumabrush::lumabrush, and
#   pkg-config --cflags --libs lumabrush  gives the flags.
# Both files locate the installation relative to themselves, so an installation can
# be moved or made with `cmake --install <build> --prefix <anywhere>`.
include(CMakePackageConfigHelpers)

set(LUMABRUSH_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumabrush)
set(LUMABRUSH_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET lumabrush_cli)
  # The tool finds the library beside it: <prefix>/bin -> <prefix>/<libdir>.
  file(RELATIVE_PATH lumabrush_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(lumabrush_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${lumabrush_bin_to_lib}")
  install(TARGETS lumabrush_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# CMake package: targets, config, version.
install(EXPORT lumabrushTargets
  NAMESPACE lumabrush::
  FILE lumabrushTargets.cmake
  DESTINATION ${LUMABRUSH_CMAKE_INSTALL_DIR})

set(lumabrush_config_template ${PROJECT_BINARY_DIR}/packaging/lumabrushConfig.cmake.in)
file(WRITE ${lumabrush_config_template} [=[
# lumabrush: find_package(lumabrush) gives the imported target lumabrush::lumabrush
# (the shared library and the include folder of lumabrush.h).
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/lumabrushTargets.cmake")
check_required_components(lumabrush)
]=])
configure_package_config_file(${lumabrush_config_template}
  ${PROJECT_BINARY_DIR}/packaging/lumabrushConfig.cmake
  INSTALL_DESTINATION ${LUMABRUSH_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/lumabrushConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/packaging/lumabrushConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/lumabrushConfigVersion.cmake
  DESTINATION ${LUMABRUSH_CMAKE_INSTALL_DIR})

# pkg-config: the prefix is found from the file's own folder.
file(RELATIVE_PATH lumabrush_pc_to_prefix /prefix/${LUMABRUSH_PKGCONFIG_INSTALL_DIR} /prefix)
string(REGEX REPLACE "/$" "" lumabrush_pc_to_prefix "${lumabrush_pc_to_prefix}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/lumabrush.pc
"prefix=\${pcfiledir}/${lumabrush_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: lumabrush
Description: Local, brush-driven contrast editing of (HDR) photographs on the GPU
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -llumabrush
Cflags: -I\${includedir}
")
install(FILES ${PROJECT_BINARY_DIR}/packaging/lumabrush.pc DESTINATION ${LUMABRUSH_PKGCONFIG_INSTALL_DIR})

# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts into the prefix. Components:
#   runtime      the shared library (libstavelin.so.N and its versioned file)
#   tools        the command-line tool and its man page (tools/CMakeLists.txt)
#   development  the C header, the libstavelin.so link, the static library, the C++ core (static
#                library and headers), the CMake package and the pkg-config file, and the
#                project's documents under share/doc/stavelin (licence, README, changelog)
#   python       the Python package with its own copy of the shared library, installed into the
#                site-packages of the Python found at configure time; never part of a plain
#                `cmake --install`, only of `cmake --install <build> --component python`
include(CMakePackageConfigHelpers)

set(STAVELIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/stavelin)
set(STAVELIN_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A C program linking the static library with the C compiler driver needs the C++ runtime and
# libm named; a C++ driver brings both itself.
target_link_libraries(stavelin_static INTERFACE "$<$<LINK_LANGUAGE:C>:stdc++;m>")

# The names consumers see after the stavelin:: namespace.
set_target_properties(stavelin_static PROPERTIES EXPORT_NAME stavelin_static)
set_target_properties(stavelin_core PROPERTIES EXPORT_NAME core)

install(TARGETS stavelin EXPORT stavelinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS stavelin_static stavelin_core EXPORT stavelinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/ffi/include/stavelin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/core/include/stavelin
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT stavelinTargets NAMESPACE stavelin::
  DESTINATION ${STAVELIN_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/stavelinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/stavelinConfig.cmake
  INSTALL_DESTINATION ${STAVELIN_INSTALL_CMAKEDIR})
# The shared library's SONAME changes with the major version, so the package does too.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/stavelinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/stavelinConfig.cmake
              ${PROJECT_BINARY_DIR}/stavelinConfigVersion.cmake
  DESTINATION ${STAVELIN_INSTALL_CMAKEDIR} COMPONENT development)

# The .pc file finds its prefix from its own location, so a tree installed with
# `cmake --install --prefix DIR` (or moved afterwards) still works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(STAVELIN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(STAVELIN_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(STAVELIN_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH STAVELIN_PC_UP "/root/${STAVELIN_INSTALL_PKGCONFIGDIR}" "/root")
  string(REGEX REPLACE "/$" "" STAVELIN_PC_UP "${STAVELIN_PC_UP}")
  set(STAVELIN_PC_PREFIX "\${pcfiledir}/${STAVELIN_PC_UP}")
  set(STAVELIN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(STAVELIN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/stavelin.pc.in ${PROJECT_BINARY_DIR}/stavelin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/stavelin.pc
  DESTINATION ${STAVELIN_INSTALL_PKGCONFIGDIR} COMPONENT development)

# The licence travels with every install; the README and the changelog tell what was installed.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

include(${CMAKE_CURRENT_LIST_DIR}/StavelinPythonInstall.cmake)

# SPDX-License-Identifier: Apache-2.0
# Debian packages with CPack, one per install component:
#   libstavelin0     runtime      the shared library, with its shlibs file and the ldconfig trigger
#   libstavelin-dev  development  header, static libraries, CMake and pkg-config files, documents
#   stavelin-tools   tools        the command-line tool and its man page
# Build them from a tree configured for /usr (the `deb` preset):
#   cmake --preset deb && cmake --build --preset deb && cpack --preset deb
# Each package gets a machine-readable copyright file and a Debian changelog in
# /usr/share/doc/<package>/, added to the staged tree by StavelinDebianFiles.cmake.
set(STAVELIN_PACKAGE_MAINTAINER "stavelin maintainers <maintainers@users.noreply.c-seed-bca607c8.example>"
    CACHE STRING "Maintainer (name <address>) written into the Debian packages")

set(CPACK_PACKAGE_NAME stavelin)
set(CPACK_PACKAGE_VENDOR "The stavelin developers")
set(CPACK_PACKAGE_CONTACT "${STAVELIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the installed executables and shared libraries are stripped; the archives keep their
# symbols (a stripped archive cannot be linked).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE stavelin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(STAVELIN_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(STAVELIN_RUNTIME_PACKAGE libstavelin${PROJECT_VERSION_MAJOR})

# A description's first line is the package's synopsis; CPack indents the other lines and turns
# empty ones into the " ." of a paragraph break.
set(stavelin_description_tail
  "stavelin measures change in ticks over a ladder of scales: tick and ladder\ndistances, a promotion counter, a coverage meter that records which states\nare new at which scale, an event log chained per tier, and a weighted\nconsensus of several sources.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${STAVELIN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "multiscale tick distances and coverage - shared library\n${stavelin_description_tail}\n\nThis package holds the shared library with its plain C interface.")
# The shlibs file lets packages linked against the library depend on this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg runs ldconfig once per transaction through this trigger. Naming postinst and postrm as
# control files of our own (which do not exist, so none is added) keeps CPack from writing
# maintainer scripts that call ldconfig themselves, which Debian has replaced by the trigger.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/triggers
    ${PROJECT_BINARY_DIR}/packaging/no-maintainer-scripts/postinst
    ${PROJECT_BINARY_DIR}/packaging/no-maintainer-scripts/postrm)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libstavelin-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${STAVELIN_RUNTIME_PACKAGE} (= ${STAVELIN_DEBIAN_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "multiscale tick distances and coverage - development files\n${stavelin_description_tail}\n\nThis package holds the C header, the C++20 core headers, the static\nlibraries, the CMake package and the pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME stavelin-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${STAVELIN_RUNTIME_PACKAGE} (>= ${STAVELIN_DEBIAN_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
  "multiscale tick distances and coverage - command-line tool\n${stavelin_description_tail}\n\nThis package holds the stavelin tool, which runs the library on CSV files.")
# The tool links the library of this build, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

# The files every package carries in /usr/share/doc/<package>/.
# The date of the changelog entry: now, or SOURCE_DATE_EPOCH when set (for reproducible builds).
string(TIMESTAMP STAVELIN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright
               ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(CPACK_STAVELIN_DEBIAN_FILES_DIR ${PROJECT_BINARY_DIR}/packaging)
set(CPACK_STAVELIN_PACKAGE_NAMES
    "runtime=${STAVELIN_RUNTIME_PACKAGE};development=libstavelin-dev;tools=stavelin-tools")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StavelinDebianFiles.cmake)

include(CPack)

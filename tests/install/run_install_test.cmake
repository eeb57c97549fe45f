# SPDX-License-Identifier: Apache-2.0
# Installs the built library into a fresh prefix under WORK_DIR, then builds and runs the consumer
# programs of this folder against it: through find_package (shared, static and C++ core targets,
# then from a project in C alone), through pkg-config with a plain compiler command line (shared),
# through pkg-config --static from a copy of the prefix that holds no shared library at all; and
# runs the installed command-line tool.
#
# Expects: BUILD_DIR, SOURCE_DIR, WORK_DIR, LIBDIR, VERSION, GENERATOR, MAKE_PROGRAM, C_COMPILER,
# CXX_COMPILER, PKG_CONFIG (may be empty: the pkg-config part is then reported and skipped),
# READELF (may be empty), TOOLS (whether the command-line tool was built).
cmake_minimum_required(VERSION 3.22)

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

# Runs a consumer program; it must exit 0 and say so.
function(run_consumer program)
  run_checked("running ${program}" ${program})
  if(NOT last_output MATCHES "consumer: all checks passed")
    message(FATAL_ERROR "${program} printed:\n${last_output}")
  endif()
  message(STATUS "ok: ${program}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_checked("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(expected
    ${LIBDIR}/libstavelin.so.${VERSION} ${LIBDIR}/libstavelin.so.0 ${LIBDIR}/libstavelin.so
    ${LIBDIR}/libstavelin.a ${LIBDIR}/libstavelin_core.a
    include/stavelin.h include/stavelin/tier.hpp include/stavelin/result.hpp
    ${LIBDIR}/cmake/stavelin/stavelinConfig.cmake
    ${LIBDIR}/cmake/stavelin/stavelinConfigVersion.cmake
    ${LIBDIR}/cmake/stavelin/stavelinTargets.cmake
    ${LIBDIR}/pkgconfig/stavelin.pc
    share/doc/stavelin/LICENSE share/doc/stavelin/README.md share/doc/stavelin/CHANGELOG.md)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
# The Debian packages' own documents are added only when packaging, never by an install.
file(GLOB stray_debian_docs ${prefix}/share/doc/libstavelin*)
if(stray_debian_docs)
  message(FATAL_ERROR "a plain install must not install Debian package files: ${stray_debian_docs}")
endif()

# The runtime component alone is the shared library, without the tool (packaged on its own).
set(runtime_prefix ${WORK_DIR}/runtime-prefix)
run_checked("cmake --install --component runtime" ${CMAKE_COMMAND} --install ${BUILD_DIR}
            --prefix ${runtime_prefix} --component runtime)
file(GLOB_RECURSE runtime_files RELATIVE ${runtime_prefix} ${runtime_prefix}/*)
list(SORT runtime_files)
if(NOT runtime_files STREQUAL "${LIBDIR}/libstavelin.so.0;${LIBDIR}/libstavelin.so.${VERSION}")
  message(FATAL_ERROR "the runtime component installs: ${runtime_files}")
endif()

file(GLOB_RECURSE stray_python ${prefix}/*.py)
if(stray_python)
  message(FATAL_ERROR "a plain install must not install the Python package: ${stray_python}")
endif()

# --- find_package ---------------------------------------------------------------------------
set(consumer_build ${WORK_DIR}/cmake-consumer)
set(configure_consumer ${CMAKE_COMMAND} -S ${SOURCE_DIR} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run_checked("configuring the consumer" ${configure_consumer} -B ${consumer_build})
run_checked("building the consumer" ${CMAKE_COMMAND} --build ${consumer_build})
foreach(program consumer_shared consumer_static consumer_core)
  run_consumer(${consumer_build}/${program})
endforeach()

# A project in C alone links both libraries too.
set(c_consumer_build ${WORK_DIR}/cmake-c-consumer)
run_checked("configuring the C consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/c_only -G ${GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -B ${c_consumer_build})
run_checked("building the C consumer" ${CMAKE_COMMAND} --build ${c_consumer_build})
foreach(program c_consumer_shared c_consumer_static)
  run_consumer(${c_consumer_build}/${program})
endforeach()

# The version file refuses a later major version.
execute_process(COMMAND ${configure_consumer} -B ${WORK_DIR}/cmake-consumer-v1
                        -DSTAVELIN_WANTED_VERSION=1.0
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "compatible with requested version")
  message(FATAL_ERROR "find_package(stavelin 1.0) should fail on version ${VERSION}:\n${output}")
endif()
message(STATUS "ok: find_package(stavelin 1.0) refused")

# --- pkg-config -----------------------------------------------------------------------------
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found: cannot check stavelin.pc")
endif()

# Only the given prefix is searched, never a stavelin.pc installed on the machine.
function(pkg_config_query pc_dir out)
  set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
  unset(ENV{PKG_CONFIG_PATH})
  run_checked("pkg-config ${ARGN}" ${PKG_CONFIG} ${ARGN} stavelin)
  string(STRIP "${last_output}" stripped)
  set(${out} "${stripped}" PARENT_SCOPE)
endfunction()

pkg_config_query(${prefix}/${LIBDIR}/pkgconfig modversion --modversion)
if(NOT modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config --modversion gave '${modversion}', expected '${VERSION}'")
endif()

pkg_config_query(${prefix}/${LIBDIR}/pkgconfig flags --cflags --libs)
pkg_config_query(${prefix}/${LIBDIR}/pkgconfig libdir --variable=libdir)
separate_arguments(flags UNIX_COMMAND "${flags}")
run_checked("cc with pkg-config" ${C_COMPILER} ${SOURCE_DIR}/consumer.c ${flags}
            -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkg_config_shared)
run_consumer(${WORK_DIR}/pkg_config_shared)

# A prefix with the static library only, so that -lstavelin can only mean libstavelin.a; the
# program then runs with no libstavelin.so anywhere in reach.
set(static_prefix ${WORK_DIR}/static-prefix)
file(COPY ${prefix}/ DESTINATION ${static_prefix})
file(GLOB shared_copies ${static_prefix}/${LIBDIR}/libstavelin.so*)
file(REMOVE ${shared_copies})
pkg_config_query(${static_prefix}/${LIBDIR}/pkgconfig static_flags --static --cflags --libs)
if(NOT static_flags MATCHES "-lstdc\\+\\+" OR NOT static_flags MATCHES "-lm( |$)")
  message(FATAL_ERROR "pkg-config --static lacks the C++ runtime or libm: ${static_flags}")
endif()
separate_arguments(static_flags UNIX_COMMAND "${static_flags}")
run_checked("cc with pkg-config --static" ${C_COMPILER} ${SOURCE_DIR}/consumer.c ${static_flags}
            -o ${WORK_DIR}/pkg_config_static)
if(READELF)
  run_checked("readelf" ${READELF} -d ${WORK_DIR}/pkg_config_static)
  if(last_output MATCHES "libstavelin")
    message(FATAL_ERROR "the static program still needs libstavelin:\n${last_output}")
  endif()
endif()
run_consumer(${WORK_DIR}/pkg_config_static)

# The README's static link from the full prefix: -Wl,-Bstatic makes -lstavelin mean the archive
# even with libstavelin.so beside it.
pkg_config_query(${prefix}/${LIBDIR}/pkgconfig bstatic_flags --cflags --libs-only-L)
separate_arguments(bstatic_flags UNIX_COMMAND "${bstatic_flags}")
run_checked("cc -Wl,-Bstatic -lstavelin" ${C_COMPILER} ${SOURCE_DIR}/consumer.c ${bstatic_flags}
            -Wl,-Bstatic -lstavelin -Wl,-Bdynamic -lstdc++ -lm -o ${WORK_DIR}/bstatic)
if(READELF)
  run_checked("readelf" ${READELF} -d ${WORK_DIR}/bstatic)
  if(last_output MATCHES "libstavelin")
    message(FATAL_ERROR "the -Wl,-Bstatic program still needs libstavelin:\n${last_output}")
  endif()
endif()
run_consumer(${WORK_DIR}/bstatic)

# --- the command-line tool ------------------------------------------------------------------
# bin/stavelin runs from the prefix with no library path set, finding the installed library
# beside it, and prints what the README shows; its man page is installed too.
if(NOT TOOLS)
  return()
endif()
foreach(expected bin/stavelin share/man/man1/stavelin.1)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
get_filename_component(project_dir ${SOURCE_DIR}/../.. ABSOLUTE)
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${prefix}/bin/stavelin ticks --tiers examples/data/ladder.csv
                        --csv examples/data/distances.csv --columns distance
                WORKING_DIRECTORY ${project_dir} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
file(READ ${project_dir}/tools/tests/expected/ticks_ladder.csv expected_ticks)
if(NOT result EQUAL 0 OR NOT output STREQUAL expected_ticks)
  message(FATAL_ERROR "the installed stavelin printed (${result}):\n${output}")
endif()
if(READELF)
  run_checked("readelf" ${READELF} -d ${prefix}/bin/stavelin)
  if(NOT last_output MATCHES "\\$ORIGIN/\\.\\./${LIBDIR}")
    message(FATAL_ERROR "bin/stavelin does not look for the library beside it:\n${last_output}")
  endif()
endif()
message(STATUS "ok: bin/stavelin")

# SPDX-License-Identifier: Apache-2.0
# Installs the python component into a staging directory (DESTDIR) and runs
# check_python_install.py against the staged copy, with no STAVELIN_LIBRARY set, so the package
# must load the shared library installed beside it.
#
# Expects: BUILD_DIR, SOURCE_DIR, WORK_DIR, PYTHON, VERSION.
cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE ${WORK_DIR})
set(ENV{DESTDIR} ${WORK_DIR}/stage)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component python
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
unset(ENV{DESTDIR})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing the python component failed:\n${output}")
endif()

file(GLOB_RECURSE staged_inits ${WORK_DIR}/stage/__init__.py)
list(FILTER staged_inits INCLUDE REGEX "/stavelin/__init__\\.py$")
list(LENGTH staged_inits staged_count)
if(NOT staged_count EQUAL 1)
  message(FATAL_ERROR "expected one staged package, found: ${staged_inits}\n${output}")
endif()
get_filename_component(package_dir ${staged_inits} DIRECTORY)
get_filename_component(site_dir ${package_dir} DIRECTORY)

unset(ENV{STAVELIN_LIBRARY})
execute_process(COMMAND ${PYTHON} -E -s ${SOURCE_DIR}/check_python_install.py ${site_dir} ${VERSION}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the staged Python package failed its checks")
endif()

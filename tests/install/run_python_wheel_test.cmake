# SPDX-License-Identifier: Apache-2.0
# Builds the python_wheel target, then installs the wheel into a scratch prefix of each given
# interpreter, checks it and uninstalls it (check_python_wheel.py).
#
# Expects: BUILD_DIR, SOURCE_DIR, WORK_DIR, PYTHONS (a ;-list, passed with | separators), VERSION,
# README (the README the wheel's description must equal).
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target python_wheel
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the wheel failed:\n${output}")
endif()
file(GLOB wheels ${BUILD_DIR}/python-dist/stavelin-${VERSION}-*.whl)
list(LENGTH wheels wheel_count)
if(NOT wheel_count EQUAL 1)
  message(FATAL_ERROR "expected one wheel, found: ${wheels}")
endif()

string(REPLACE "|" ";" pythons "${PYTHONS}")
set(index 0)
foreach(python IN LISTS pythons)
  math(EXPR index "${index} + 1")
  execute_process(
    COMMAND ${python} ${SOURCE_DIR}/check_python_wheel.py ${wheels} ${WORK_DIR}/${index} ${VERSION}
            ${README}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  message(STATUS "${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the wheel failed with ${python}")
  endif()
endforeach()

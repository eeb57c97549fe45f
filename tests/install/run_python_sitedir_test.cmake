# SPDX-License-Identifier: Apache-2.0
# Configures a scratch build with one Python, reconfigures it with another, and checks that the
# python install component then targets the second one's site-packages, not a cached answer.
#
# Expects: PROJECT_DIR, WORK_DIR, FIRST_PYTHON, SECOND_PYTHON, GENERATOR, MAKE_PROGRAM.
cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE ${WORK_DIR})
foreach(python ${FIRST_PYTHON} ${SECOND_PYTHON})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR} -G ${GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DPython3_EXECUTABLE=${python}
            -DSTAVELIN_BUILD_TESTS=OFF -DSTAVELIN_BUILD_EXAMPLES=OFF -DSTAVELIN_BUILD_TOOLS=OFF
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring with ${python} failed:\n${output}")
  endif()
endforeach()

execute_process(
  COMMAND ${SECOND_PYTHON} -c "import sysconfig; print(sysconfig.get_path('purelib'))"
  OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${FIRST_PYTHON} -c "import sysconfig; print(sysconfig.get_path('purelib'))"
  OUTPUT_VARIABLE stale OUTPUT_STRIP_TRAILING_WHITESPACE)
file(READ ${WORK_DIR}/cmake_install.cmake script)
string(FIND "${script}" "${expected}/stavelin" found_expected)
string(FIND "${script}" "${stale}/stavelin" found_stale)
if(found_expected EQUAL -1 OR NOT found_stale EQUAL -1)
  message(FATAL_ERROR "after switching to ${SECOND_PYTHON} the python component does not "
                      "install into ${expected} (or still into ${stale})")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "the python component follows the interpreter: ${expected}")

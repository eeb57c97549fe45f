# SPDX-License-Identifier: Apache-2.0
# Runs an example program and checks that it exits with 0 and prints exactly the expected text.
# Variables: PROGRAM (the executable), EXPECTED (the file holding its expected output).
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
file(READ ${EXPECTED} expected)
if(NOT "${code}" STREQUAL "0" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} exited with ${code}\n--- expected\n${expected}--- got\n${out}"
                      "--- standard error\n${err}")
endif()

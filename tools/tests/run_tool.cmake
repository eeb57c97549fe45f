# SPDX-License-Identifier: Apache-2.0
# Runs the tool once and checks what it did. Variables:
#   TOOL             path of the executable
#   ARGS             its arguments, separated by "|"
#   STDIN            optional file fed to standard input
#   EXIT             the exit code it must return
#   STDOUT           optional file standard output must equal exactly
#   STDOUT_CONTAINS  optional text standard output must contain
#   STDERR           optional text standard error must contain; with EXIT 0 and no STDERR,
#                    standard error must be empty
#   OUTFILE          optional file the tool writes (removed before the run)
#   OUTFILE_EXPECTED the file OUTFILE must equal exactly
string(REPLACE "|" ";" arguments "${ARGS}")
set(input)
if(STDIN)
  set(input INPUT_FILE ${STDIN})
endif()
if(OUTFILE)
  file(REMOVE ${OUTFILE})
endif()
execute_process(COMMAND ${TOOL} ${arguments} ${input}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)

set(problems)
if(NOT "${code}" STREQUAL "${EXIT}")
  string(APPEND problems "exit code ${code}, expected ${EXIT}\n")
endif()
if(STDOUT)
  file(READ ${STDOUT} expected)
  if(NOT out STREQUAL expected)
    string(APPEND problems "standard output differs from ${STDOUT}\n--- expected\n${expected}"
                           "--- got\n${out}")
  endif()
endif()
if(STDOUT_CONTAINS)
  string(FIND "${out}" "${STDOUT_CONTAINS}" at)
  if(at EQUAL -1)
    string(APPEND problems "standard output lacks \"${STDOUT_CONTAINS}\"\n--- got\n${out}")
  endif()
endif()
if(STDERR)
  string(FIND "${err}" "${STDERR}" at)
  if(at EQUAL -1)
    string(APPEND problems "standard error lacks \"${STDERR}\"\n")
  endif()
elseif("${EXIT}" STREQUAL "0" AND NOT err STREQUAL "")
  string(APPEND problems "unexpected standard error\n")
endif()

if(OUTFILE)
  if(NOT EXISTS ${OUTFILE})
    string(APPEND problems "${OUTFILE} was not written\n")
  else()
    file(READ ${OUTFILE} written)
    file(READ ${OUTFILE_EXPECTED} expected)
    if(NOT written STREQUAL expected)
      string(APPEND problems "${OUTFILE} differs from ${OUTFILE_EXPECTED}\n--- expected\n"
                             "${expected}--- got\n${written}")
    endif()
  endif()
endif()

if(problems)
  message(FATAL_ERROR "stavelin ${ARGS}\n${problems}--- standard error\n${err}")
endif()

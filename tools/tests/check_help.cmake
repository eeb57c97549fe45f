# SPDX-License-Identifier: Apache-2.0
# Checks the help of every command two ways: "stavelin help COMMAND" prints exactly what
# "stavelin COMMAND --help" prints, and every option the help names is described in the man page;
# and that the man page's header names the version `stavelin --version` prints.
# Variables: TOOL, MAN_PAGE (the page as built), VERSION (the project's version).
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
file(READ ${MAN_PAGE} man)
string(REPLACE "\\-" "-" man "${man}")  # roff writes a hyphen-minus as \-

function(run_help out)
  execute_process(COMMAND ${TOOL} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE text
                  ERROR_VARIABLE err)
  if(NOT code EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "stavelin ${ARGN}: exit ${code}\n${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_help(version_text --version)
if(NOT version_text STREQUAL "stavelin ${VERSION}\n")
  message(FATAL_ERROR "stavelin --version printed '${version_text}', not 'stavelin ${VERSION}'")
endif()
if(NOT man MATCHES "\n\\.TH STAVELIN 1 [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] \"stavelin ${VERSION}\"")
  message(FATAL_ERROR "the man page's .TH line does not carry an ISO date and 'stavelin ${VERSION}'")
endif()

run_help(all_help --help)
foreach(command ticks coverage events)
  run_help(by_option ${command} --help)
  run_help(by_word help ${command})
  if(NOT by_option STREQUAL by_word)
    message(FATAL_ERROR "'stavelin help ${command}' differs from 'stavelin ${command} --help'")
  endif()
  string(APPEND all_help "${by_option}")
endforeach()

# Long options anywhere in the help, short ones where they are listed ("-q, --quiet").
string(REGEX MATCHALL "--[a-z][a-z-]*" long_options "${all_help}")
string(REGEX MATCHALL "[ \n]-[A-Za-z]," short_options "${all_help}")
set(missing)
set(checked)
foreach(option ${long_options} ${short_options})
  string(REGEX REPLACE "^[ \n]|,$" "" option "${option}")
  if(option IN_LIST checked)
    continue()
  endif()
  list(APPEND checked ${option})
  if(NOT man MATCHES "${option}([^A-Za-z-]|$)")
    list(APPEND missing ${option})
  endif()
endforeach()
list(LENGTH checked count)
if(count LESS 20)
  message(FATAL_ERROR "only ${count} options found in the help: ${checked}")
endif()
if(missing)
  message(FATAL_ERROR "options in --help but not in ${MAN_PAGE}: ${missing}")
endif()
message(STATUS "${count} options, all in the man page: ${checked}")

# SPDX-License-Identifier: Apache-2.0
# Compares the dynamic symbols the shared library defines with the functions the header declares:
# every declared sv_* function must be exported, and nothing else may be.
file(READ ${HEADER} header)
string(REGEX MATCHALL "SV_API[^;(]*[ *](sv_[a-z_]+)\\(" declarations "${header}")
set(declared "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *](sv_[a-z_]+)\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
list(SORT declared)

execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE nm_output
                RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_output}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".* ([^ ]+)$" "\\1" symbol "${line}")
  if(symbol MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    continue()
  endif()
  # The names of the version nodes themselves (absolute symbols such as STAVELIN_0.1), and the
  # version each function carries: every export must carry one of ours.
  if(line MATCHES " A STAVELIN_[0-9.]+$")
    continue()
  endif()
  if(NOT symbol MATCHES "@@?STAVELIN_[0-9.]+$")
    message(FATAL_ERROR "export without a STAVELIN_ version: ${symbol}")
  endif()
  string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
  list(APPEND exported ${symbol})
endforeach()
list(SORT exported)

if(NOT declared STREQUAL exported)
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  message(FATAL_ERROR "export mismatch\n  declared but not exported: ${missing}\n"
                      "  exported but not declared: ${extra}")
endif()
list(LENGTH exported count)
message(STATUS "${count} sv_* functions exported, nothing else")

# SPDX-License-Identifier: Apache-2.0
# Compares the shared library with the committed ABI description of an earlier release: every
# function and type that release exported must be exactly as it was (same symbol version, same
# signature, same layout of every type it reaches); new functions may be added.
# Arguments: -DABIDW=... -DABIDIFF=... -DBASELINE=<abidw file> -DLIB=<libstavelin.so>
#            -DHEADERS=<ffi/include> -DWORK_DIR=<scratch directory>
#
# The library is described the way the baseline was (see ffi/abi/README.md), and the two
# descriptions are compared; abidiff's own header filter (--headers-dir2) would hide changes to
# the public records.
file(MAKE_DIRECTORY ${WORK_DIR})
set(current ${WORK_DIR}/libstavelin-current.abi)
execute_process(
  COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types
          --drop-undefined-syms --exported-interfaces-only --headers-dir ${HEADERS}
          --out-file ${current} ${LIB}
  RESULT_VARIABLE described)
if(NOT described EQUAL 0)
  message(FATAL_ERROR "abidw failed on ${LIB} (${described})")
endif()
execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${current}
  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "abidiff ${BASELINE} ${LIB}:\n${report}${errors}")

# abidiff's status is a bit field: 1 error, 2 usage error, 4 ABI change, 8 incompatible change.
# Additions alone set bit 4, so the summary says what changed.
if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "abidiff did not run: ${status}")
endif()
math(EXPR failed "${status} & 11")
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "abidiff reports an error or an incompatible change (status ${status})")
endif()
foreach(kind IN ITEMS "Functions changes summary" "Variables changes summary"
                      "Function symbols changes summary" "Variable symbols changes summary")
  if(report MATCHES "${kind}: ([0-9]+) Removed(, ([0-9]+) Changed)?")
    set(removed ${CMAKE_MATCH_1})
    set(changed ${CMAKE_MATCH_3})
    if(NOT removed EQUAL 0 OR (changed AND NOT changed EQUAL 0))
      message(FATAL_ERROR "${kind}: ${removed} removed, ${changed} changed since the baseline")
    endif()
  endif()
endforeach()
message(STATUS "ABI compatible with ${BASELINE}: only additions")

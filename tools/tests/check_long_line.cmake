# SPDX-License-Identifier: Apache-2.0
# Lines longer than the read buffer (1 MiB) are read whole: a header with a 3 MB column name
# and a row whose field is padded by 3 MB of blanks. Variables: TOOL, WORK_DIR.
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPEAT "x" 3000000 long_name)
string(REPEAT " " 3000000 padding)
file(WRITE ${WORK_DIR}/long.csv "${long_name},d\n1,${padding}250${padding}\n2,5\n")
execute_process(COMMAND ${TOOL} ticks --tier 1,10 --csv ${WORK_DIR}/long.csv --columns d
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out STREQUAL "line,distance,tier_0\n2,250,25\n3,5,1\n")
  message(FATAL_ERROR "long lines: exit ${code}\n${out}${err}")
endif()

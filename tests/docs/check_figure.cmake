# SPDX-License-Identifier: Apache-2.0
# Redraws the guide's tick formula figure with the library just built and compares it with the
# committed file, so the picture can never drift from what the library computes.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${SOURCE_DIR}/python STAVELIN_LIBRARY=${LIBRARY}
          ${PYTHON} ${SOURCE_DIR}/docs/guide/tick_figure.py ${OUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "docs/guide/tick_figure.py failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}
                        ${SOURCE_DIR}/docs/guide/tick_formula.svg RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "docs/guide/tick_formula.svg is not what docs/guide/tick_figure.py draws now; "
                      "rerun it and commit the result")
endif()

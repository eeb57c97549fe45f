# SPDX-License-Identifier: Apache-2.0
# Draws the plots of `ticks` and `coverage` on the sample data, renders each SVG with a real SVG
# renderer (rsvg-convert) to PNG, and checks that the picture is not blank and shows every curve.
# Variables: TOOL, RSVG (may be empty: the test is then skipped), PYTHON, WORK_DIR, SOURCE_DIR.
if(NOT RSVG)
  message(FATAL_ERROR "STAVELIN_SKIP: cannot render the plots without rsvg-convert")
endif()
file(MAKE_DIRECTORY ${WORK_DIR})
set(data ${SOURCE_DIR}/examples/data)
# The first three colours of the chart palette, one per tier of these ladders.
set(colours "#0072B2" "#E69F00" "#009E73")

function(check_plot name)
  set(svg ${WORK_DIR}/${name}.svg)
  set(png ${WORK_DIR}/${name}.png)
  file(REMOVE ${svg} ${png})
  execute_process(COMMAND ${TOOL} ${ARGN} --plot ${svg} RESULT_VARIABLE code
                  OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "stavelin ${ARGN} --plot failed (${code}): ${err}")
  endif()
  execute_process(COMMAND ${RSVG} -o ${png} ${svg} RESULT_VARIABLE code ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "rsvg-convert cannot render ${svg} (${code}): ${err}")
  endif()
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_png.py ${png} 860 520
                          ${colours}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${err}${out}")
  endif()
  message(STATUS "${out}")
endfunction()

check_plot(ticks_sample ticks --tiers ${data}/ladder.csv --csv ${data}/distances.csv
           --columns distance)
check_plot(coverage_sample coverage --epsilons 0.5,1,2 ${data}/walk.csv)

# SPDX-License-Identifier: Apache-2.0
# Builds the Python wheel with the shared library inside: stages python/ (setup.py, the package)
# in the build tree, copies the library in as its SONAME file, and runs pip there, offline.
#
# Expects: SOURCE_DIR (the checkout), LIBRARY (the built library), SONAME (its file name inside
# the package), PYTHON (an interpreter with setuptools and wheel), STAGE_DIR, OUTPUT_DIR, VERSION
# (the project's version, which the wheel carries).
cmake_minimum_required(VERSION 3.22)

file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR}/stavelin ${OUTPUT_DIR})
file(GLOB modules ${SOURCE_DIR}/python/stavelin/*.py)
file(COPY ${modules} ${SOURCE_DIR}/python/stavelin/py.typed DESTINATION ${STAGE_DIR}/stavelin)
file(COPY ${SOURCE_DIR}/python/setup.py ${SOURCE_DIR}/python/pyproject.toml
     DESTINATION ${STAGE_DIR})
# The licence goes into the wheel, the README becomes its description, and the version is the
# project's (setup.py reads these three files).
file(COPY ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/README.md DESTINATION ${STAGE_DIR})
file(WRITE ${STAGE_DIR}/PROJECT_VERSION "${VERSION}\n")
# The real file under the SONAME, never a symbolic link: a wheel cannot hold links.
file(COPY_FILE ${LIBRARY} ${STAGE_DIR}/stavelin/${SONAME})

file(GLOB old_wheels ${OUTPUT_DIR}/stavelin-*.whl)
if(old_wheels)
  file(REMOVE ${old_wheels})
endif()
execute_process(
  COMMAND ${PYTHON} -m pip wheel --no-build-isolation --no-deps --no-index
          --wheel-dir ${OUTPUT_DIR} ${STAGE_DIR}
  WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the wheel with ${PYTHON} failed:\n${output}")
endif()
file(GLOB wheels ${OUTPUT_DIR}/stavelin-*.whl)
message(STATUS "Python wheel: ${wheels}")

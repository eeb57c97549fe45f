# SPDX-License-Identifier: Apache-2.0
# The documentation site (STAVELIN_BUILD_DOCS, off by default): the target `docs` runs Doxygen on
# the C header and on the C++ core, then Sphinx over docs/ (the guide, the C reference through
# Breathe, the Python reference through autodoc) into <build>/docs/html, with the Doxygen HTML
# copied in under doxygen/. Every Doxygen and Sphinx warning fails the build. With the tests, the
# label `docs` checks the reference against the C exports and the package's public names, follows
# every local link, runs the doctests, redraws the guide's figure and renders pages of the site in
# headless Chromium.
option(STAVELIN_BUILD_DOCS "Add the docs target (needs doxygen, sphinx-build, Breathe, MyST)" OFF)
if(NOT STAVELIN_BUILD_DOCS)
  return()
endif()

find_program(STAVELIN_DOXYGEN doxygen)
find_program(STAVELIN_SPHINX_BUILD sphinx-build)
find_program(STAVELIN_CHROMIUM NAMES chromium chromium-browser)
find_package(Python3 COMPONENTS Interpreter)
if(NOT STAVELIN_DOXYGEN OR NOT STAVELIN_SPHINX_BUILD OR NOT Python3_Interpreter_FOUND)
  message(WARNING "STAVELIN_BUILD_DOCS: doxygen, sphinx-build or python3 not found; "
                  "no docs target (scripts/install-deps.sh --tests installs them)")
  return()
endif()

set(STAVELIN_DOCS_BINARY_DIR ${PROJECT_BINARY_DIR}/docs)
set(STAVELIN_DOCS_HTML ${STAVELIN_DOCS_BINARY_DIR}/html)
set(STAVELIN_DOCS_EXTRA ${STAVELIN_DOCS_BINARY_DIR}/extra)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.c.in ${STAVELIN_DOCS_BINARY_DIR}/Doxyfile.c @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.cpp.in ${STAVELIN_DOCS_BINARY_DIR}/Doxyfile.cpp
               @ONLY)

# What Sphinx needs to know of this build: the library the Python examples load, Doxygen's XML
# and the C++ tag file, and where the Doxygen HTML is staged for the site.
set(STAVELIN_DOCS_ENV
    STAVELIN_LIBRARY=$<TARGET_FILE:stavelin>
    STAVELIN_VERSION=${PROJECT_VERSION}
    STAVELIN_DOXYGEN_XML=${STAVELIN_DOCS_BINARY_DIR}/doxygen-c/xml
    STAVELIN_DOXYGEN_CPP_TAG=${STAVELIN_DOCS_BINARY_DIR}/doxygen-cpp/stavelin-cpp.tag
    STAVELIN_DOCS_EXTRA=${STAVELIN_DOCS_EXTRA})
set(STAVELIN_SPHINX ${CMAKE_COMMAND} -E env ${STAVELIN_DOCS_ENV} ${STAVELIN_SPHINX_BUILD} -W -n
                    --keep-going -q -d ${STAVELIN_DOCS_BINARY_DIR}/doctrees)

add_custom_target(docs
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${STAVELIN_DOCS_BINARY_DIR}/doxygen-c
          ${STAVELIN_DOCS_BINARY_DIR}/doxygen-cpp ${STAVELIN_DOCS_EXTRA} ${STAVELIN_DOCS_HTML}
          ${STAVELIN_DOCS_BINARY_DIR}/doctrees
  COMMAND ${STAVELIN_DOXYGEN} ${STAVELIN_DOCS_BINARY_DIR}/Doxyfile.c
  COMMAND ${STAVELIN_DOXYGEN} ${STAVELIN_DOCS_BINARY_DIR}/Doxyfile.cpp
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${STAVELIN_DOCS_BINARY_DIR}/doxygen-c/html
          ${STAVELIN_DOCS_EXTRA}/doxygen/c/html
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${STAVELIN_DOCS_BINARY_DIR}/doxygen-cpp/html
          ${STAVELIN_DOCS_EXTRA}/doxygen/cpp/html
  COMMAND ${STAVELIN_SPHINX} -b html ${PROJECT_SOURCE_DIR}/docs ${STAVELIN_DOCS_HTML}
  DEPENDS stavelin
  WORKING_DIRECTORY ${STAVELIN_DOCS_BINARY_DIR}
  COMMENT "Doxygen and Sphinx: ${STAVELIN_DOCS_HTML}/index.html"
  VERBATIM)

if(NOT STAVELIN_BUILD_TESTS)
  return()
endif()
# These check the site that `docs` built; the docs preset builds it before running them.
add_test(NAME docs_reference_lists_exports
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/docs/check_reference.py
          ${STAVELIN_DOCS_BINARY_DIR}/doxygen-c/xml $<TARGET_FILE:stavelin> ${STAVELIN_DOCS_HTML})
add_test(NAME docs_reference_lists_python_names
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/python
          STAVELIN_LIBRARY=$<TARGET_FILE:stavelin> ${Python3_EXECUTABLE}
          ${PROJECT_SOURCE_DIR}/tests/docs/check_python_reference.py ${STAVELIN_DOCS_HTML})
add_test(NAME docs_links_resolve
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/docs/check_links.py ${STAVELIN_DOCS_HTML})
add_test(NAME docs_doctest
  COMMAND ${STAVELIN_SPHINX} -b doctest ${PROJECT_SOURCE_DIR}/docs
          ${STAVELIN_DOCS_BINARY_DIR}/doctest)
add_test(NAME docs_figure_is_current
  COMMAND ${CMAKE_COMMAND} -DPYTHON=${Python3_EXECUTABLE} -DLIBRARY=$<TARGET_FILE:stavelin>
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${STAVELIN_DOCS_BINARY_DIR}/tick_formula.svg
          -P ${PROJECT_SOURCE_DIR}/tests/docs/check_figure.cmake)
set(stavelin_docs_tests docs_reference_lists_exports docs_reference_lists_python_names
    docs_links_resolve docs_doctest docs_figure_is_current)
if(STAVELIN_CHROMIUM)
  add_test(NAME docs_pages_render
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/docs/check_screenshots.py
            ${STAVELIN_CHROMIUM} ${STAVELIN_DOCS_HTML} ${STAVELIN_DOCS_BINARY_DIR}/screenshots
            index.html c-api/ladders.html python/ladders.html)
  list(APPEND stavelin_docs_tests docs_pages_render)
else()
  message(WARNING "STAVELIN_BUILD_DOCS: no chromium; the pages are not rendered by a test")
endif()
set_tests_properties(${stavelin_docs_tests} PROPERTIES LABELS docs TIMEOUT 300)

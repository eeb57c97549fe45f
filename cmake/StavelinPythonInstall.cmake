# SPDX-License-Identifier: Apache-2.0
# The python install component: the package's modules, a copy of the shared library beside them
# (where the package looks first when no STAVELIN_LIBRARY is set) and a small dist-info directory,
# so that importlib.metadata reports the version and `pip uninstall stavelin` can remove it all.
# Installed only by `cmake --install <build> --component python`, never by a plain install.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "No Python 3 interpreter: the python install component is not available")
  return()
endif()

# An explicit STAVELIN_PYTHON_SITEDIR wins; otherwise the directory is asked of the interpreter
# found now, on every configure, so that pointing Python3_EXECUTABLE at another Python moves the
# install with it (a cached answer would outlive the interpreter it came from).
get_property(stavelin_sitedir_help CACHE STAVELIN_PYTHON_SITEDIR PROPERTY HELPSTRING)
if(stavelin_sitedir_help STREQUAL "site-packages directory that the python install component writes into")
  unset(STAVELIN_PYTHON_SITEDIR CACHE)  # an answer cached by earlier versions, not a choice
endif()
set(STAVELIN_PYTHON_SITEDIR "" CACHE PATH
    "site-packages directory for the python install component (empty: that of Python3_EXECUTABLE)")
if(STAVELIN_PYTHON_SITEDIR)
  set(stavelin_python_sitedir "${STAVELIN_PYTHON_SITEDIR}")
else()
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_path('purelib'))"
    OUTPUT_VARIABLE stavelin_python_sitedir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE stavelin_sitedir_result)
  if(NOT stavelin_sitedir_result EQUAL 0)
    message(STATUS "${Python3_EXECUTABLE} reports no site-packages: no python install component")
    return()
  endif()
endif()

set(stavelin_package_dir ${stavelin_python_sitedir}/stavelin)
set(stavelin_dist_info stavelin-${PROJECT_VERSION}.dist-info)

file(GLOB stavelin_python_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/stavelin/*.py)
list(SORT stavelin_python_modules)
install(FILES ${stavelin_python_modules} ${PROJECT_SOURCE_DIR}/python/stavelin/py.typed
  DESTINATION ${stavelin_package_dir} COMPONENT python EXCLUDE_FROM_ALL)
install(TARGETS stavelin
  LIBRARY DESTINATION ${stavelin_package_dir} COMPONENT python NAMELINK_SKIP EXCLUDE_FROM_ALL)

# RECORD lists every installed file relative to site-packages (hashes are optional there).
set(stavelin_record "")
foreach(module IN LISTS stavelin_python_modules)
  get_filename_component(module_name ${module} NAME)
  string(APPEND stavelin_record "stavelin/${module_name},,\n")
endforeach()
string(APPEND stavelin_record
  "stavelin/py.typed,,\n"
  "stavelin/$<TARGET_FILE_NAME:stavelin>,,\n"
  "stavelin/$<TARGET_SONAME_FILE_NAME:stavelin>,,\n"
  "${stavelin_dist_info}/INSTALLER,,\n"
  "${stavelin_dist_info}/METADATA,,\n"
  "${stavelin_dist_info}/top_level.txt,,\n"
  "${stavelin_dist_info}/RECORD,,\n")
set(stavelin_dist_info_build ${PROJECT_BINARY_DIR}/python/${stavelin_dist_info})
file(GENERATE OUTPUT ${stavelin_dist_info_build}/RECORD CONTENT "${stavelin_record}")
file(WRITE ${stavelin_dist_info_build}/METADATA
  "Metadata-Version: 2.1\n"
  "Name: stavelin\n"
  "Version: ${PROJECT_VERSION}\n"
  "Summary: Numerical routines that measure change in ticks over a ladder of scales\n"
  "Requires-Python: >=3.8\n")
file(WRITE ${stavelin_dist_info_build}/INSTALLER "cmake\n")
file(WRITE ${stavelin_dist_info_build}/top_level.txt "stavelin\n")
install(DIRECTORY ${stavelin_dist_info_build}
  DESTINATION ${stavelin_python_sitedir} COMPONENT python EXCLUDE_FROM_ALL)

# --- the wheel: `cmake --build <build dir> --target python_wheel` -------------------------------
# Built by an interpreter that has setuptools and wheel (Debian's python3 has both), offline; the
# wheel lands in <build dir>/python-dist and installs into any Python 3.8+ on this platform.
if(NOT STAVELIN_WHEEL_PYTHON)
  foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${candidate} -c "import setuptools, wheel"
                    RESULT_VARIABLE stavelin_wheel_probe OUTPUT_QUIET ERROR_QUIET)
    if(stavelin_wheel_probe EQUAL 0)
      set(STAVELIN_WHEEL_PYTHON ${candidate} CACHE FILEPATH
          "Python with setuptools and wheel that builds the python_wheel target")
      break()
    endif()
  endforeach()
endif()
if(STAVELIN_WHEEL_PYTHON)
  add_custom_target(python_wheel
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DLIBRARY=$<TARGET_FILE:stavelin> -DSONAME=$<TARGET_SONAME_FILE_NAME:stavelin>
            -DPYTHON=${STAVELIN_WHEEL_PYTHON} -DSTAGE_DIR=${PROJECT_BINARY_DIR}/python-wheel
            -DOUTPUT_DIR=${PROJECT_BINARY_DIR}/python-dist -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_CURRENT_LIST_DIR}/BuildPythonWheel.cmake
    DEPENDS stavelin
    COMMENT "Building the Python wheel with ${STAVELIN_WHEEL_PYTHON}"
    VERBATIM)
else()
  message(STATUS "No Python with setuptools and wheel: no python_wheel target")
endif()

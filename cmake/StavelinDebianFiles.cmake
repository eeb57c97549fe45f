# SPDX-License-Identifier: Apache-2.0
# Run by CPack after it has staged each component and before it builds the packages: gives every
# package /usr/share/doc/<package>/copyright and changelog.Debian.gz, and compresses the man
# pages, as Debian policy asks. Nothing of this belongs to a plain `cmake --install`.
cmake_minimum_required(VERSION 3.22)

find_program(stavelin_gzip gzip REQUIRED)
foreach(entry IN LISTS CPACK_STAVELIN_PACKAGE_NAMES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "no staged tree for the ${component} component at ${root}")
  endif()
  set(doc_dir ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc_dir})
  file(COPY_FILE ${CPACK_STAVELIN_DEBIAN_FILES_DIR}/copyright ${doc_dir}/copyright)
  # -n: no name or time stamp inside, so the same changelog gives the same bytes.
  execute_process(COMMAND ${stavelin_gzip} -9n -c ${CPACK_STAVELIN_DEBIAN_FILES_DIR}/changelog.Debian
                  OUTPUT_FILE ${doc_dir}/changelog.Debian.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip of changelog.Debian failed")
  endif()
  file(GLOB man_pages ${root}/share/man/man[1-8]/*.[1-8])
  foreach(page IN LISTS man_pages)
    execute_process(COMMAND ${stavelin_gzip} -9nf ${page} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "gzip of ${page} failed")
    endif()
  endforeach()
  # dpkg wants 0644 files and 0755 directories whatever the umask of the build.
  file(GLOB_RECURSE docs ${doc_dir}/*)
  file(CHMOD ${docs} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

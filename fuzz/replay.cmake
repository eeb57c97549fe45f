# SPDX-License-Identifier: Apache-2.0
# Replays each fuzz target's corpus without libFuzzer, so that every compiler and every sanitizer
# preset runs the corpus as ordinary tests. Included from tests/CMakeLists.txt.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

foreach(target IN LISTS STAVELIN_FUZZ_TARGETS)
  add_executable(fuzz_replay_${target} ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE stavelin)
  add_test(NAME fuzz_replay_${target}
           COMMAND fuzz_replay_${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS fuzz)
endforeach()

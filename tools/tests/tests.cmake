# SPDX-License-Identifier: Apache-2.0
# Tests of the command-line tool: each command on the bundled sample data, compared with the
# expected output files, and bad inputs checked for their exit code and message. The tool runs
# from the source root, so the paths in its messages are the relative ones a user would type.

# stavelin_tool_test(NAME ARGS a b ... [EXIT code] [STDIN file] [STDOUT file]
#                    [STDOUT_CONTAINS text] [STDERR text] [OUTFILE file OUTFILE_EXPECTED file])
function(stavelin_tool_test name)
  cmake_parse_arguments(CASE "" "EXIT;STDIN;STDOUT;STDOUT_CONTAINS;STDERR;OUTFILE;OUTFILE_EXPECTED"
                        "ARGS" ${ARGN})
  if(NOT DEFINED CASE_EXIT)
    set(CASE_EXIT 0)
  endif()
  list(JOIN CASE_ARGS "|" joined)
  add_test(NAME tool_${name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:stavelin_tool> "-DARGS=${joined}"
            -DEXIT=${CASE_EXIT} "-DSTDIN=${CASE_STDIN}" "-DSTDOUT=${CASE_STDOUT}"
            "-DSTDOUT_CONTAINS=${CASE_STDOUT_CONTAINS}" "-DSTDERR=${CASE_STDERR}"
            "-DOUTFILE=${CASE_OUTFILE}" "-DOUTFILE_EXPECTED=${CASE_OUTFILE_EXPECTED}"
            -P ${CMAKE_CURRENT_LIST_DIR}/run_tool.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(tool_${name} PROPERTIES LABELS tool)
endfunction()

set(data examples/data)
set(expected ${CMAKE_CURRENT_LIST_DIR}/expected)
set(cases ${CMAKE_CURRENT_LIST_DIR}/cases)
set(bad tools/tests/bad)

# --- each command on the sample data ---------------------------------------------------------
stavelin_tool_test(ticks_tier_file
  ARGS ticks --tiers ${data}/ladder.csv --csv ${data}/distances.csv --column distance
  STDOUT ${expected}/ticks_ladder.csv)
# The same ladder generated geometrically, the column chosen by number, the file on stdin.
stavelin_tool_test(ticks_geometric_stdin
  ARGS ticks --epsilon 1 --delta 10 --ratio 10 --count 3 --p 1 --csv - --column 2
  STDIN ${PROJECT_SOURCE_DIR}/${data}/distances.csv STDOUT ${expected}/ticks_ladder.csv)
# Tier weight 2 (epsilon 0.5 over epsilon_ref 0.25, p 1): the step count is doubled.
stavelin_tool_test(ticks_tier_options
  ARGS ticks --tier 0.5,2,1,0.25 --tier=1,3 0.4 0.5 4 4.5 5 -0 10
  STDOUT ${expected}/ticks_tier_options.csv)
# Columns found by name in any order; a byte-order mark, CR-LF ends, quotes, spaces and blank
# lines are all read as a spreadsheet would write them.
stavelin_tool_test(ticks_tier_file_shuffled_columns
  ARGS ticks --tiers ${cases}/ladder_shuffled_crlf.csv 250
  STDOUT ${expected}/ticks_250.csv)
stavelin_tool_test(coverage_walk
  ARGS coverage --epsilons 0.5,1,2 ${data}/walk.csv
  STDOUT ${expected}/coverage_walk.csv)
# A distance exactly equal to a tier's epsilon does not cover.
stavelin_tool_test(coverage_absolute_stdin
  ARGS coverage --epsilons 1,3 --metric absolute -
  STDIN ${cases}/line_states.csv STDOUT ${expected}/coverage_line.csv)
# Header names are echoed as CSV fields; a distance equal to epsilon (5) is new.
stavelin_tool_test(coverage_quoted_header
  ARGS coverage --epsilons 5 ${cases}/quoted_header.csv
  STDOUT ${expected}/coverage_quoted_header.csv)
stavelin_tool_test(events_all_tiers
  ARGS events ${data}/events.csv
  STDOUT ${expected}/events.csv)
# Ticks of 0, -0 and negatives leave an event out of a tier's chain; +inf keeps it in; the row
# with a NaN tick is missing and skipped, so the later events move up one index.
stavelin_tool_test(events_one_tier
  ARGS events --tier 1 --missing skip ${cases}/signed_ticks.csv
  STDOUT ${expected}/events_signed_tier1.csv
  STDERR "stavelin events: skipped 1 of 7 rows (it had a missing value; the first at ${cases}/signed_ticks.csv:5)")

# --- options shared by every command: columns, layout, missing values, formats ---------------
# A file without a header, split at colons, its second column chosen by number.
stavelin_tool_test(ticks_no_header_delimiter
  ARGS ticks --tier 1,2 --tier 2,4 --csv ${cases}/distances_colon.txt --no-header
       --delimiter : --columns 2
  STDOUT ${expected}/ticks_no_header_delimiter.csv)
# --quiet (or -q) only silences the progress line, which a pipe never shows anyway.
stavelin_tool_test(ticks_quiet
  ARGS ticks -q --tiers ${data}/ladder.csv --csv ${data}/distances.csv --columns distance
  STDOUT ${expected}/ticks_ladder.csv)
stavelin_tool_test(coverage_quiet
  ARGS coverage --quiet --epsilons 0.5,1,2 ${data}/walk.csv
  STDOUT ${expected}/coverage_walk.csv)
stavelin_tool_test(ticks_jsonl
  ARGS ticks --tiers ${data}/ladder.csv --csv ${data}/distances.csv --columns distance
       --format jsonl
  STDOUT ${expected}/ticks_ladder.jsonl)
# Steps of a series of levels; a gap (empty cell, blank line, nan) restarts the series.
stavelin_tool_test(ticks_diff
  ARGS ticks --tier 0.5,1 --tier 1,2 --csv ${cases}/levels.csv --columns level --diff
  STDOUT ${expected}/ticks_diff.csv)
stavelin_tool_test(ticks_diff_skip
  ARGS ticks --tier 0.5,1 --tier 1,2 --csv ${cases}/levels_gaps.tsv --delimiter tab
       --columns level --diff --missing skip
  STDOUT ${expected}/ticks_diff_skip.csv
  STDERR "stavelin ticks: skipped 3 of 10 rows (each had a missing value; the first at ${cases}/levels_gaps.tsv:5); 3 rows after a gap have no step")
stavelin_tool_test(ticks_missing_error
  ARGS ticks --tier 0.5,1 --csv ${cases}/levels_gaps.tsv --delimiter tab --columns level
  EXIT 1 STDOUT ${expected}/ticks_missing_error.csv
  STDERR "stavelin ticks: ${cases}/levels_gaps.tsv:5: missing value in column 'level'; --missing skip drops rows")
stavelin_tool_test(ticks_argument_nan ARGS ticks --tier 1,2 3 nan EXIT 1
  STDOUT ${expected}/empty.txt STDERR "stavelin ticks: distance 'nan' is missing")
stavelin_tool_test(ticks_argument_nan_skip ARGS ticks --tier 1,2 --missing skip 3 nan 5
  STDOUT ${expected}/ticks_arguments_skip.csv STDERR "stavelin ticks: skipped 1 of 3 distances")
stavelin_tool_test(ticks_infinite_in_file
  ARGS ticks --tier 1,2 --csv ${cases}/walk_inf.csv --columns y
  EXIT 1 STDERR "${cases}/walk_inf.csv:3: column 'y': 'inf' is not a finite number")
stavelin_tool_test(ticks_column_and_columns
  ARGS ticks --tier 1,2 --csv ${data}/distances.csv --column 2 --columns 2
  EXIT 2 STDERR "give --columns or --column, not both")
stavelin_tool_test(ticks_two_columns
  ARGS ticks --tier 1,2 --csv ${data}/walk.csv --columns x,y
  EXIT 2 STDERR "--columns: ticks reads one column of distances")
stavelin_tool_test(ticks_diff_plot
  ARGS ticks --tier 0.5,1 --csv ${cases}/levels.csv --columns level --diff --plot
       ${CMAKE_CURRENT_BINARY_DIR}/ticks_diff.svg
  STDOUT_CONTAINS "line,distance,tier_0")

stavelin_tool_test(coverage_columns
  ARGS coverage --epsilons 0.5,1,2 --columns y ${data}/walk.csv
  STDOUT ${expected}/coverage_walk_y.csv)
stavelin_tool_test(coverage_jsonl
  ARGS coverage --epsilons 5 --format jsonl ${cases}/quoted_header.csv
  STDOUT ${expected}/coverage_quoted_header.jsonl)
stavelin_tool_test(coverage_summary
  ARGS coverage --epsilons 0.5,1,2 --summary ${data}/walk.csv
  STDOUT ${expected}/coverage_walk_summary.csv)
stavelin_tool_test(coverage_summary_out
  ARGS coverage --epsilons 0.5,1,2 --summary-out ${CMAKE_CURRENT_BINARY_DIR}/walk_summary.csv
       ${data}/walk.csv
  STDOUT ${expected}/coverage_walk.csv
  OUTFILE ${CMAKE_CURRENT_BINARY_DIR}/walk_summary.csv
  OUTFILE_EXPECTED ${expected}/coverage_walk_summary.csv)
stavelin_tool_test(coverage_summary_jsonl
  ARGS coverage --epsilons 0.5,1,2 --summary --format jsonl ${data}/walk.csv
  STDOUT ${expected}/coverage_walk_summary.jsonl)
stavelin_tool_test(coverage_summary_twice
  ARGS coverage --epsilons 1 --summary --summary-out x.csv ${data}/walk.csv
  EXIT 2 STDERR "give --summary (the summary on standard output) or --summary-out FILE")
# Delay embedding with a lag of 2 rows: the state of row t is (x[t-2], x[t]).
stavelin_tool_test(coverage_embed_lag
  ARGS coverage --epsilons 1,2 --columns level --embed 2 --lag 2 ${cases}/levels.csv
  STDOUT ${expected}/coverage_embed_lag.csv)
# A window never reaches over a skipped row.
stavelin_tool_test(coverage_embed_skip
  ARGS coverage --epsilons 1,2 --columns level --embed 2 --delimiter tab --missing skip
       ${cases}/levels_gaps.tsv
  STDOUT ${expected}/coverage_embed_skip.csv
  STDERR "skipped 3 of 10 rows (each had a missing value; the first at ${cases}/levels_gaps.tsv:5); 4 rows give no state")
stavelin_tool_test(coverage_embed_two_columns
  ARGS coverage --epsilons 1 --embed 2 ${data}/walk.csv
  EXIT 1 STDERR "--embed builds states from one column; 2 are chosen")
stavelin_tool_test(coverage_lag_alone
  ARGS coverage --epsilons 1 --lag 2 ${data}/walk.csv EXIT 2 STDERR "--lag needs --embed K")
stavelin_tool_test(coverage_embed_zero
  ARGS coverage --epsilons 1 --embed 0 ${data}/walk.csv EXIT 2
  STDERR "--embed: '0' is not a whole number from 1 to 1000000")
# A NaN state would count as near every representative: it is a missing value instead.
stavelin_tool_test(coverage_nan_first
  ARGS coverage --epsilons 0.5,1,2 ${cases}/walk_nan_first.csv
  EXIT 1 STDOUT ${expected}/coverage_nan_first.csv
  STDERR "stavelin coverage: ${cases}/walk_nan_first.csv:2: missing value in column 'x'")
stavelin_tool_test(coverage_infinite
  ARGS coverage --epsilons 0.5 ${cases}/walk_inf.csv
  EXIT 1 STDERR "${cases}/walk_inf.csv:3: column 'y': 'inf' is not a finite number")
stavelin_tool_test(coverage_blank_line
  ARGS coverage --epsilons 1 ${cases}/walk_blank.csv
  EXIT 1 STDERR "${cases}/walk_blank.csv:3: blank line (a missing row)")
# Blank lines at the end of a file are its end, not missing rows.
stavelin_tool_test(coverage_blank_line_skip
  ARGS coverage --epsilons 1 --missing skip ${cases}/walk_blank.csv
  STDOUT ${expected}/coverage_blank_skip.csv
  STDERR "stavelin coverage: skipped 1 of 3 rows (it had a missing value; the first at ${cases}/walk_blank.csv:3)")
stavelin_tool_test(coverage_plot
  ARGS coverage --epsilons 0.5,1,2 --plot ${CMAKE_CURRENT_BINARY_DIR}/walk.svg ${data}/walk.csv
  STDOUT ${expected}/coverage_walk.csv)

stavelin_tool_test(events_columns
  ARGS events --columns payload,tier_2 ${data}/events.csv
  STDOUT ${expected}/events_columns.csv)
stavelin_tool_test(events_jsonl_infinite
  ARGS events --format jsonl --missing skip ${cases}/events_gap.csv
  STDOUT ${expected}/events_gap.jsonl
  STDERR "stavelin events: skipped 1 of 4 rows")
stavelin_tool_test(events_missing_error
  ARGS events ${cases}/signed_ticks.csv
  EXIT 1 STDOUT ${expected}/empty.txt
  STDERR "stavelin events: ${cases}/signed_ticks.csv:5: missing value in column 'fine'")

stavelin_tool_test(bad_format ARGS events --format xml ${data}/events.csv EXIT 2
  STDERR "--format: 'xml' is not a format (csv or jsonl)")
stavelin_tool_test(bad_missing ARGS events --missing drop ${data}/events.csv EXIT 2
  STDERR "--missing: 'drop' is not a policy (error or skip)")
stavelin_tool_test(bad_delimiter ARGS events --delimiter ab ${data}/events.csv EXIT 2
  STDERR "--delimiter: give one character (or 'tab'), not 'ab'")
stavelin_tool_test(no_such_columns ARGS coverage --epsilons 1 --columns x,z ${data}/walk.csv
  EXIT 1 STDERR "${data}/walk.csv: no column 'z' (columns: x, y)")

# --- help ---------------------------------------------------------------------------------------
stavelin_tool_test(help ARGS --help STDOUT_CONTAINS "usage: stavelin COMMAND")
stavelin_tool_test(help_ticks ARGS ticks --bogus --help STDOUT_CONTAINS "usage: stavelin ticks")
stavelin_tool_test(help_coverage ARGS coverage -h STDOUT_CONTAINS "usage: stavelin coverage")
stavelin_tool_test(help_events ARGS events --help STDOUT_CONTAINS "usage: stavelin events")
stavelin_tool_test(help_lists_version ARGS -h STDOUT_CONTAINS "-V, --version")
stavelin_tool_test(version ARGS -V STDOUT_CONTAINS "stavelin ${PROJECT_VERSION}")
stavelin_tool_test(help_unknown_command ARGS help tick EXIT 2 STDERR "stavelin: unknown command 'tick'")

# --- usage errors: exit 2 -----------------------------------------------------------------------
stavelin_tool_test(no_command EXIT 2 STDERR "usage: stavelin COMMAND")
stavelin_tool_test(unknown_command ARGS tick EXIT 2 STDERR "stavelin: unknown command 'tick'")
stavelin_tool_test(unknown_option ARGS ticks --tiers ${data}/ladder.csv --bogus 1 EXIT 2
  STDERR "stavelin ticks: unknown option '--bogus'\nTry 'stavelin ticks --help'")
stavelin_tool_test(unknown_short_option ARGS ticks --tier 1,2 -o 5 EXIT 2
  STDERR "stavelin ticks: unknown option '-o'\nTry 'stavelin ticks --help'")
stavelin_tool_test(unknown_top_option ARGS -x EXIT 2 STDERR "stavelin: unknown option '-x'")
stavelin_tool_test(missing_value ARGS coverage ${data}/walk.csv --epsilons EXIT 2
  STDERR "stavelin coverage: option '--epsilons' needs a value")
stavelin_tool_test(two_ladders ARGS ticks --tiers ${data}/ladder.csv --tier 1,2 5 EXIT 2
  STDERR "give only one ladder")
stavelin_tool_test(geometric_incomplete ARGS ticks --epsilon 1 --delta 10 --count 3 5 EXIT 2
  STDERR "--ratio is missing")
stavelin_tool_test(distance_not_number ARGS ticks --tier 1,2 5 five EXIT 2
  STDERR "stavelin ticks: 'five' is not a distance")
stavelin_tool_test(tier_option_short ARGS ticks --tier 1,2,3 5 EXIT 2
  STDERR "--tier '1,2,3': give EPSILON,DELTA or EPSILON,DELTA,P,EPSILON_REF")
stavelin_tool_test(unknown_metric ARGS coverage --epsilons 1 --metric cosine ${data}/walk.csv
  EXIT 2 STDERR "--metric: 'cosine' is not a metric")
stavelin_tool_test(events_no_file ARGS events EXIT 2 STDERR "give exactly one FILE of events")

# --- rejected input: exit 1, naming the place and giving the library's reason -----------------
stavelin_tool_test(missing_file ARGS ticks --tiers ${bad}/absent.csv 5 EXIT 1
  STDERR "stavelin ticks: ${bad}/absent.csv: cannot open: No such file or directory")
stavelin_tool_test(directory_as_file ARGS coverage --epsilons 1 ${data} EXIT 1
  STDERR "stavelin coverage: ${data}: cannot read: Is a directory")
stavelin_tool_test(unwritable_summary
  ARGS coverage --epsilons 1 --summary-out ${bad}/absent/summary.csv ${data}/walk.csv EXIT 1
  STDERR "${bad}/absent/summary.csv: cannot create: No such file or directory")
stavelin_tool_test(ladder_not_increasing ARGS ticks --tiers ${bad}/ladder_not_increasing.csv 5
  EXIT 1 STDERR
  "${bad}/ladder_not_increasing.csv:5: invalid tier at index 2: epsilon values must be strictly increasing")
stavelin_tool_test(ladder_bad_p ARGS ticks --tier 1,10 --tier 2,20,nan,1 5 EXIT 1
  STDERR "stavelin ticks: --tier 2,20,nan,1: invalid tier at index 1: p must be finite")
stavelin_tool_test(ladder_empty_file ARGS ticks --tiers ${bad}/ladder_header_only.csv 5 EXIT 1
  STDERR "${bad}/ladder_header_only.csv: ladder must contain at least one tier")
stavelin_tool_test(ladder_unknown_column ARGS ticks --tiers ${bad}/ladder_typo.csv 5 EXIT 1
  STDERR "${bad}/ladder_typo.csv: unknown column 'epsilon_rf'")
stavelin_tool_test(geometric_bad_ratio
  ARGS ticks --epsilon 1 --delta 10 --ratio 1 --count 3 5 EXIT 1
  STDERR "stavelin ticks: geometric ladder: invalid argument: ratio must be finite and > 1")
stavelin_tool_test(negative_distance
  ARGS ticks --tiers ${data}/ladder.csv --csv ${bad}/distances_negative.csv --column distance
  EXIT 1 STDERR
  "stavelin ticks: ${bad}/distances_negative.csv:4: invalid argument: distance must be finite and >= 0")
stavelin_tool_test(distance_not_number_in_file
  ARGS ticks --tiers ${data}/ladder.csv --csv ${bad}/distances_text.csv --column distance
  EXIT 1 STDERR "${bad}/distances_text.csv:3: column 'distance': 'ten' is not a number")
stavelin_tool_test(distance_argument_infinite ARGS ticks --tier 1,2 3 inf EXIT 1
  STDOUT ${expected}/empty.txt STDERR "stavelin ticks: distance 'inf': invalid argument: distance must be finite and >= 0")
stavelin_tool_test(no_such_column
  ARGS ticks --tiers ${data}/ladder.csv --csv ${data}/distances.csv --column dist
  EXIT 1 STDERR "${data}/distances.csv: no column 'dist' (columns: label, distance)")
stavelin_tool_test(column_needed
  ARGS ticks --tiers ${data}/ladder.csv --csv ${data}/distances.csv
  EXIT 1 STDERR "2 columns; choose one with --column")
stavelin_tool_test(coverage_absolute_two_columns
  ARGS coverage --epsilons 1 --metric absolute ${data}/walk.csv EXIT 1
  STDERR "absolute metric requires dimension 1")
stavelin_tool_test(coverage_bad_epsilon ARGS coverage --epsilons 1,0 ${data}/walk.csv EXIT 1
  STDERR "invalid argument: coverage epsilons must be finite and positive")
stavelin_tool_test(coverage_ragged_line ARGS coverage --epsilons 1 ${bad}/walk_ragged.csv EXIT 1
  STDERR "${bad}/walk_ragged.csv:4: 3 fields, but the header has 2")
stavelin_tool_test(events_bad_payload ARGS events ${bad}/events_negative_payload.csv EXIT 1
  STDERR "${bad}/events_negative_payload.csv:3: column 'payload': '-4' is not a whole number from 0 to 18446744073709551615")
stavelin_tool_test(events_tier_out_of_range ARGS events --tier 3 ${data}/events.csv EXIT 1
  STDOUT ${expected}/empty.txt STDERR "stavelin events: --tier 3: invalid argument: event log tier is out of bounds")
stavelin_tool_test(events_no_tick_column ARGS events ${bad}/events_payload_only.csv EXIT 1
  STDERR "needs a payload column and at least one tick column")
stavelin_tool_test(unbalanced_quote ARGS events ${bad}/events_quote.csv EXIT 1
  STDERR "${bad}/events_quote.csv:2: malformed line (unbalanced quotes)")

# --- help, man page, plots, progress --------------------------------------------------------
add_test(NAME tool_help_and_man_page
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:stavelin_tool>
          -DMAN_PAGE=${PROJECT_BINARY_DIR}/tools/stavelin.1 -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_help.cmake)
set_tests_properties(tool_help_and_man_page PROPERTIES LABELS tool)

find_program(STAVELIN_RSVG_CONVERT rsvg-convert)
find_package(Python3 COMPONENTS Interpreter)
add_test(NAME tool_plots_render
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:stavelin_tool>
          -DRSVG=${STAVELIN_RSVG_CONVERT} -DPYTHON=${Python3_EXECUTABLE}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/plots -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_plots.cmake)
set_tests_properties(tool_plots_render PROPERTIES LABELS tool SKIP_REGULAR_EXPRESSION STAVELIN_SKIP)

add_test(NAME tool_progress_terminal_only
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_progress.sh $<TARGET_FILE:stavelin_tool>
          ${CMAKE_CURRENT_BINARY_DIR}/progress)
set_tests_properties(tool_progress_terminal_only PROPERTIES LABELS tool
                     SKIP_REGULAR_EXPRESSION STAVELIN_SKIP)

# The README's walkthrough prints what it shows, and its plots are the tool's.
add_test(NAME tool_readme_walkthrough
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_readme.py
          $<TARGET_FILE_DIR:stavelin_tool> ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/readme)
set_tests_properties(tool_readme_walkthrough PROPERTIES LABELS tool)

add_test(NAME tool_long_lines
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:stavelin_tool>
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/long-lines
          -P ${CMAKE_CURRENT_LIST_DIR}/check_long_line.cmake)
set_tests_properties(tool_long_lines PROPERTIES LABELS tool)

# --state: resumed runs, mismatches, and a state file that survives SIGKILL whole.
# walk_state.bin is the meter of `coverage --epsilons 0.5,1,2` after walk.csv; a run that is
# refused leaves it untouched.
stavelin_tool_test(coverage_state_mismatch
  ARGS coverage --epsilons 0.5,1 --state ${cases}/walk_state.bin ${data}/walk.csv EXIT 1
  STDOUT ${expected}/empty.txt
  STDERR "stavelin coverage: ${cases}/walk_state.bin: the state was kept with --epsilons 0.5,1,2, this run has --epsilons 0.5,1")
stavelin_tool_test(coverage_state_dimension
  ARGS coverage --epsilons 0.5,1,2 --columns x --state ${cases}/walk_state.bin ${data}/walk.csv
  EXIT 1 STDERR "walk_state.bin: the state holds states of 2 components, this run's have 1")
stavelin_tool_test(events_state_of_coverage
  ARGS events --state ${cases}/walk_state.bin ${data}/events.csv EXIT 1
  STDERR "stavelin events: ${cases}/walk_state.bin: the state of 'stavelin coverage', not of 'stavelin events'")
# The three runs above lock the one state file they share, and a run refuses a state another run
# holds: ctest must not run them side by side.
set_tests_properties(tool_coverage_state_mismatch tool_coverage_state_dimension
                     tool_events_state_of_coverage PROPERTIES RESOURCE_LOCK walk_state)
stavelin_tool_test(coverage_state_truncated
  ARGS coverage --epsilons 0.5,1,2 --state ${bad}/state_truncated.bin ${data}/walk.csv EXIT 1
  STDERR "${bad}/state_truncated.bin: the state file is damaged")
stavelin_tool_test(coverage_state_not_state
  ARGS coverage --epsilons 0.5,1,2 --state ${data}/walk.csv ${data}/walk.csv EXIT 1
  STDERR "${data}/walk.csv: not a stavelin state file")
stavelin_tool_test(coverage_new_stream_needs_state
  ARGS coverage --epsilons 1 --new-stream ${data}/walk.csv EXIT 2
  STDERR "--new-stream needs --state FILE")
add_test(NAME tool_state_survives_sigkill
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_state_kill.sh $<TARGET_FILE:stavelin_tool>
          ${CMAKE_CURRENT_BINARY_DIR}/state-kill)
set_tests_properties(tool_state_survives_sigkill PROPERTIES LABELS tool)
# Exactly-once runs, the lock, commit after every output, and the paths a state may be given.
add_test(NAME tool_state_guards
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_state_guard.sh $<TARGET_FILE:stavelin_tool>
          ${CMAKE_CURRENT_BINARY_DIR}/state-guard)
set_tests_properties(tool_state_guards PROPERTIES LABELS tool)
# Every flipped bit of a state file is refused; so are the formats of versions 1 and 2.
add_test(NAME tool_state_bit_flips
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_state_bits.py
          $<TARGET_FILE:stavelin_tool> ${CMAKE_CURRENT_BINARY_DIR}/state-bits
          ${CMAKE_CURRENT_LIST_DIR}/bad/state_version1.bin
          ${CMAKE_CURRENT_LIST_DIR}/bad/state_version2.bin)
set_tests_properties(tool_state_bit_flips PROPERTIES LABELS tool)
# Output errors, huge headers, extreme plots, hostile texts, column names, --line-buffered.
add_test(NAME tool_hardening
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_hardening.py
          $<TARGET_FILE:stavelin_tool> ${CMAKE_CURRENT_BINARY_DIR}/hardening)
set_tests_properties(tool_hardening PROPERTIES LABELS tool)

# Tests of the command-line tool: each command on the bundled sample data, compared with the
# expected output files, and bad inputs checked for their exit code and message. The tool runs
# from the source root, so the paths in its messages are the relative ones a user would type.

# stavelin_tool_test(NAME ARGS a b ... [EXIT code] [STDIN file] [STDOUT file]
#                    [STDOUT_CONTAINS text] [STDERR text])
function(stavelin_tool_test name)
  cmake_parse_arguments(CASE "" "EXIT;STDIN;STDOUT;STDOUT_CONTAINS;STDERR" "ARGS" ${ARGN})
  if(NOT DEFINED CASE_EXIT)
    set(CASE_EXIT 0)
  endif()
  list(JOIN CASE_ARGS "|" joined)
  add_test(NAME tool_${name}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:stavelin_tool> "-DARGS=${joined}"
            -DEXIT=${CASE_EXIT} "-DSTDIN=${CASE_STDIN}" "-DSTDOUT=${CASE_STDOUT}"
            "-DSTDOUT_CONTAINS=${CASE_STDOUT_CONTAINS}" "-DSTDERR=${CASE_STDERR}"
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
# Ticks of 0, -0, NaN and negatives leave an event out of a tier's chain; +inf keeps it in.
stavelin_tool_test(events_one_tier
  ARGS events --tier 1 ${cases}/signed_ticks.csv
  STDOUT ${expected}/events_signed_tier1.csv)

# --- help ---------------------------------------------------------------------------------------
stavelin_tool_test(help ARGS --help STDOUT_CONTAINS "usage: stavelin COMMAND")
stavelin_tool_test(help_ticks ARGS ticks --bogus --help STDOUT_CONTAINS "usage: stavelin ticks")
stavelin_tool_test(help_coverage ARGS coverage -h STDOUT_CONTAINS "usage: stavelin coverage")
stavelin_tool_test(help_events ARGS events --help STDOUT_CONTAINS "usage: stavelin events")

# --- usage errors: exit 2 -----------------------------------------------------------------------
stavelin_tool_test(no_command EXIT 2 STDERR "usage: stavelin COMMAND")
stavelin_tool_test(unknown_command ARGS tick EXIT 2 STDERR "stavelin: unknown command 'tick'")
stavelin_tool_test(unknown_option ARGS ticks --tiers ${data}/ladder.csv --bogus 1 EXIT 2
  STDERR "stavelin ticks: unknown option '--bogus'\nTry 'stavelin ticks --help'")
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
  STDERR "stavelin ticks: ${bad}/absent.csv: cannot open the file")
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
  STDERR "${bad}/events_negative_payload.csv:3: column 'payload': '-4' is not a payload")
stavelin_tool_test(events_tier_out_of_range ARGS events --tier 3 ${data}/events.csv EXIT 1
  STDOUT ${expected}/empty.txt STDERR "stavelin events: --tier 3: invalid argument: event log tier is out of bounds")
stavelin_tool_test(events_no_tick_column ARGS events ${bad}/events_payload_only.csv EXIT 1
  STDERR "needs a payload column and at least one tick column")
stavelin_tool_test(unbalanced_quote ARGS events ${bad}/events_quote.csv EXIT 1
  STDERR "${bad}/events_quote.csv:2: malformed line (unbalanced quotes)")

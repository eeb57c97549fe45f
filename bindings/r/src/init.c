/* SPDX-License-Identifier: Apache-2.0 */
/* Registers the .Call entry points, so that R finds them by name only through this table. */
#include <R_ext/Rdynload.h>

#include "glue.h"

/* The entry points are defined in the glue's other source files and glue.h does not declare them,
   so their prototypes stand here for the table below to take their addresses. Each takes and
   returns SEXP, as .Call requires. The compiler does not compare these lines with definitions in
   other source files, so a changed parameter list has to be changed here and in the table as well. */
SEXP sv_r_close(SEXP);
SEXP sv_r_is_open(SEXP);
SEXP sv_r_extra(SEXP);
SEXP sv_r_error_message(SEXP);
SEXP sv_r_tier_new(SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_geometric_ladder(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_ladder_new(SEXP);
SEXP sv_r_ladder_len(SEXP);
SEXP sv_r_tick_distance(SEXP, SEXP);
SEXP sv_r_tick_distances(SEXP, SEXP);
SEXP sv_r_ladder_distance(SEXP, SEXP);
SEXP sv_r_ladder_distances(SEXP, SEXP, SEXP);
SEXP sv_r_ladder_pair(SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_tick_pair(SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_pair_distance(SEXP, SEXP, SEXP);
SEXP sv_r_ladder_pairs(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_ladder_steps(SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_smooth_tick_distance(SEXP, SEXP, SEXP);
SEXP sv_r_adaptive_ladder_distance(SEXP, SEXP);
SEXP sv_r_carry_rules(SEXP);
SEXP sv_r_normalize_ticks(SEXP, SEXP);
SEXP sv_r_weighted_consensus(SEXP, SEXP);
SEXP sv_r_weight_update(SEXP, SEXP, SEXP, SEXP);
SEXP sv_r_progress_efficiency(SEXP, SEXP, SEXP);
SEXP sv_r_classify_regime(SEXP, SEXP);
SEXP sv_r_version(SEXP);
SEXP sv_r_counter_new(SEXP);
SEXP sv_r_counter_from_epsilons(SEXP);
SEXP sv_r_counter_quotas(SEXP);
SEXP sv_r_counter_counters(SEXP);
SEXP sv_r_counter_reset(SEXP);
SEXP sv_r_counter_steps(SEXP, SEXP, SEXP);
SEXP sv_r_meter_new(SEXP, SEXP, SEXP);
SEXP sv_r_meter_observe(SEXP, SEXP);
SEXP sv_r_meter_query(SEXP, SEXP);
SEXP sv_r_meter_representatives(SEXP, SEXP);
SEXP sv_r_meter_state(SEXP, SEXP);
SEXP sv_r_meter_counts(SEXP);
SEXP sv_r_meter_unique(SEXP);
SEXP sv_r_meter_tier_count(SEXP);
SEXP sv_r_log_new(SEXP);
SEXP sv_r_log_append(SEXP, SEXP, SEXP);
SEXP sv_r_log_records(SEXP, SEXP, SEXP);
SEXP sv_r_log_summary(SEXP, SEXP);
SEXP sv_r_log_len(SEXP);
SEXP sv_r_log_tier_count(SEXP);
SEXP sv_r_snapshot(SEXP);
SEXP sv_r_restore(SEXP, SEXP);
SEXP sv_r_clone(SEXP);
SEXP sv_r_hex(SEXP);
SEXP sv_r_unhex(SEXP);

/* Each row gives the name R looks up, the function's address and its number of arguments. The cast
   to DL_FUNC drops the real signature, so the compiler cannot notice a wrong count; R compares the
   count with the arguments of each .Call and raises an error when they differ. For example,
   sv_r_tier_new has four SEXP parameters above and the number 4 here. The row of NULLs ends the
   table, since R_registerRoutines is given no length, so new rows go before it. */
static const R_CallMethodDef call_methods[] = {
    {"sv_r_close", (DL_FUNC)&sv_r_close, 1},
    {"sv_r_is_open", (DL_FUNC)&sv_r_is_open, 1},
    {"sv_r_extra", (DL_FUNC)&sv_r_extra, 1},
    {"sv_r_error_message", (DL_FUNC)&sv_r_error_message, 1},
    {"sv_r_tier_new", (DL_FUNC)&sv_r_tier_new, 4},
    {"sv_r_geometric_ladder", (DL_FUNC)&sv_r_geometric_ladder, 6},
    {"sv_r_ladder_new", (DL_FUNC)&sv_r_ladder_new, 1},
    {"sv_r_ladder_len", (DL_FUNC)&sv_r_ladder_len, 1},
    {"sv_r_tick_distance", (DL_FUNC)&sv_r_tick_distance, 2},
    {"sv_r_tick_distances", (DL_FUNC)&sv_r_tick_distances, 2},
    {"sv_r_ladder_distance", (DL_FUNC)&sv_r_ladder_distance, 2},
    {"sv_r_ladder_distances", (DL_FUNC)&sv_r_ladder_distances, 3},
    {"sv_r_ladder_pair", (DL_FUNC)&sv_r_ladder_pair, 4},
    {"sv_r_tick_pair", (DL_FUNC)&sv_r_tick_pair, 4},
    {"sv_r_pair_distance", (DL_FUNC)&sv_r_pair_distance, 3},
    {"sv_r_ladder_pairs", (DL_FUNC)&sv_r_ladder_pairs, 5},
    {"sv_r_ladder_steps", (DL_FUNC)&sv_r_ladder_steps, 4},
    {"sv_r_smooth_tick_distance", (DL_FUNC)&sv_r_smooth_tick_distance, 3},
    {"sv_r_adaptive_ladder_distance", (DL_FUNC)&sv_r_adaptive_ladder_distance, 2},
    {"sv_r_carry_rules", (DL_FUNC)&sv_r_carry_rules, 1},
    {"sv_r_normalize_ticks", (DL_FUNC)&sv_r_normalize_ticks, 2},
    {"sv_r_weighted_consensus", (DL_FUNC)&sv_r_weighted_consensus, 2},
    {"sv_r_weight_update", (DL_FUNC)&sv_r_weight_update, 4},
    {"sv_r_progress_efficiency", (DL_FUNC)&sv_r_progress_efficiency, 3},
    {"sv_r_classify_regime", (DL_FUNC)&sv_r_classify_regime, 2},
    {"sv_r_version", (DL_FUNC)&sv_r_version, 1},
    {"sv_r_counter_new", (DL_FUNC)&sv_r_counter_new, 1},
    {"sv_r_counter_from_epsilons", (DL_FUNC)&sv_r_counter_from_epsilons, 1},
    {"sv_r_counter_quotas", (DL_FUNC)&sv_r_counter_quotas, 1},
    {"sv_r_counter_counters", (DL_FUNC)&sv_r_counter_counters, 1},
    {"sv_r_counter_reset", (DL_FUNC)&sv_r_counter_reset, 1},
    {"sv_r_counter_steps", (DL_FUNC)&sv_r_counter_steps, 3},
    {"sv_r_meter_new", (DL_FUNC)&sv_r_meter_new, 3},
    {"sv_r_meter_observe", (DL_FUNC)&sv_r_meter_observe, 2},
    {"sv_r_meter_query", (DL_FUNC)&sv_r_meter_query, 2},
    {"sv_r_meter_representatives", (DL_FUNC)&sv_r_meter_representatives, 2},
    {"sv_r_meter_state", (DL_FUNC)&sv_r_meter_state, 2},
    {"sv_r_meter_counts", (DL_FUNC)&sv_r_meter_counts, 1},
    {"sv_r_meter_unique", (DL_FUNC)&sv_r_meter_unique, 1},
    {"sv_r_meter_tier_count", (DL_FUNC)&sv_r_meter_tier_count, 1},
    {"sv_r_log_new", (DL_FUNC)&sv_r_log_new, 1},
    {"sv_r_log_append", (DL_FUNC)&sv_r_log_append, 3},
    {"sv_r_log_records", (DL_FUNC)&sv_r_log_records, 3},
    {"sv_r_log_summary", (DL_FUNC)&sv_r_log_summary, 2},
    {"sv_r_log_len", (DL_FUNC)&sv_r_log_len, 1},
    {"sv_r_log_tier_count", (DL_FUNC)&sv_r_log_tier_count, 1},
    {"sv_r_snapshot", (DL_FUNC)&sv_r_snapshot, 1},
    {"sv_r_restore", (DL_FUNC)&sv_r_restore, 2},
    {"sv_r_clone", (DL_FUNC)&sv_r_clone, 1},
    {"sv_r_hex", (DL_FUNC)&sv_r_hex, 1},
    {"sv_r_unhex", (DL_FUNC)&sv_r_unhex, 1},
    {NULL, NULL, 0}};

/* R calls this by its name, R_init_ followed by the library's name, when it loads the shared
   library. Renaming it would leave the table unregistered. */
void R_init_stavelin(DllInfo* info) {
  /* The NULL arguments stand for the .C, .Fortran and .External tables, which this package does
     not have. */
  R_registerRoutines(info, NULL, call_methods, NULL, NULL);
  /* Turns off the search through the library's exported symbols, so a function left out of the
     table cannot be reached from R even though it has external linkage. */
  R_useDynamicSymbols(info, FALSE);
  /* Makes R code pass the registered symbol objects to .Call; a routine named by a character
     string is refused. */
  R_forceSymbols(info, TRUE);
}

/* The counterpart of R_init_stavelin, called by R when the shared library is unloaded. */
void R_unload_stavelin(DllInfo* info) {
  (void)info;
  /* The scratch slots come from malloc, so R's garbage collector does not know them and they would
     stay allocated after the unload. */
  sv_r_scratch_release();
}

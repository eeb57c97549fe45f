// The commands of the tool. Each takes the words after its name, writes its results to `out`,
// and returns the exit code; it throws UsageError or DataError for bad input.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace svtool {

/// `stavelin ticks`: the tick distance of each distance at every tier of a ladder.
int run_ticks(std::span<const std::string> arguments, std::ostream& out);

/// `stavelin coverage`: which observed states are new at which scale.
int run_coverage(std::span<const std::string> arguments, std::ostream& out);

/// `stavelin events`: the per-tier chains of an event log.
int run_events(std::span<const std::string> arguments, std::ostream& out);

}  // namespace svtool

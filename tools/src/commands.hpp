// SPDX-License-Identifier: Apache-2.0
// The commands of the tool. Each takes the words after its name, writes its results to `out`,
// and returns the exit code; it throws UsageError or DataError for bad input and may print
// notes (such as the count of skipped rows) on standard error.
#pragma once

#include <span>
#include <string>

#include "output.hpp"

namespace svtool {

/// `stavelin ticks`: the tick distance of each distance at every tier of a ladder.
int run_ticks(std::span<const std::string> arguments, OutputStream& out);

/// `stavelin coverage`: which observed states are new at which scale.
int run_coverage(std::span<const std::string> arguments, OutputStream& out);

/// `stavelin events`: the per-tier chains of an event log.
int run_events(std::span<const std::string> arguments, OutputStream& out);

/// Writes "stavelin COMMAND: TEXT" and a line end to standard error.
void note(const char* command, const std::string& text);

}  // namespace svtool

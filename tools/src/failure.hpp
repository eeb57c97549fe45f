// SPDX-License-Identifier: Apache-2.0
// The two kinds of failure the tool reports, and the exit code of each.
#pragma once

#include <stdexcept>

namespace svtool {

/// Exit code of a run that did what was asked.
inline constexpr int kExitOk = 0;
/// Exit code when input was read but rejected: an unreadable or malformed file, or a value the
/// library refused (wherever it came from, the command line included).
inline constexpr int kExitDataError = 1;
/// Exit code when the command line itself cannot be understood, whatever the files hold.
inline constexpr int kExitUsageError = 2;

/// A command line the tool cannot understand: unknown option, missing value, conflicting options,
/// text that should be a number. The message says what is wrong, without the program name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Input rejected by the tool or the library. The message already names where the bad input
/// came from (file and line, or the option) and, for a library refusal, carries its last-error
/// text unchanged.
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace svtool

// SPDX-License-Identifier: Apache-2.0
// Command-line parsing shared by every command: long options with or without values, repeated
// options, positional arguments and --help.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace svtool {

/// One long option a command accepts, named without its leading "--".
struct Option {
  std::string_view name;
  bool takes_value;     ///< "--name VALUE" or "--name=VALUE"; otherwise a flag
  bool repeatable;      ///< may be given more than once; values are kept in order
  char short_name = 0;  ///< "-x" as another name for the option, or 0 for none
};

/// The options and positional arguments of one command line.
class ParsedArguments {
 public:
  /// True when "--help" or "-h" was given; nothing else is then guaranteed to be parsed.
  bool help_requested() const noexcept { return help_; }
  /// True when option `name` was given at least once.
  bool has(std::string_view name) const;
  /// The value of a single-valued option, or nothing when it was not given.
  std::optional<std::string> value(std::string_view name) const;
  /// Every value of option `name`, in command-line order (empty when not given).
  std::vector<std::string> values(std::string_view name) const;
  /// The arguments that are not options, in order.
  const std::vector<std::string>& positionals() const noexcept { return positionals_; }

 private:
  friend ParsedArguments parse_arguments(std::span<const std::string> arguments,
                                         std::span<const Option> options);
  bool help_ = false;
  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<std::string> positionals_;
};

/// Parses `arguments` (the words after the command name) against `options`. An argument that
/// starts with "--", or with "-" and is not a number, is an option; "--" alone ends the options;
/// every other argument, "-" and negative numbers included, is positional. Throws UsageError for
/// an unknown option, a missing or unexpected value, or a single-valued option given twice. A
/// "--help" or "-h" before any "--" wins over every other problem.
ParsedArguments parse_arguments(std::span<const std::string> arguments,
                                std::span<const Option> options);

}  // namespace svtool

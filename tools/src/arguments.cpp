// SPDX-License-Identifier: Apache-2.0
// Command-line parsing shared by every command.
#include "arguments.hpp"

#include <algorithm>

#include "failure.hpp"
#include "numbers.hpp"

namespace svtool {

// Turns the words of a command line into options and positionals, then answers lookups by option
// name. Parsing makes two passes: the first looks only for help, the second sorts the words and
// throws UsageError at the first problem. Options are kept in order under their long names, which
// the lookups compare.
bool ParsedArguments::has(std::string_view name) const {
  return std::any_of(given_.begin(), given_.end(),
                     [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> ParsedArguments::value(std::string_view name) const {
  // The first match is enough, because the parser lets only repeatable options occur twice;
  // values() serves those.
  for (const auto& option : given_)
    if (option.first == name) return option.second;
  return std::nullopt;
}

std::vector<std::string> ParsedArguments::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& option : given_)
    if (option.first == name) found.push_back(option.second);
  return found;
}

ParsedArguments parse_arguments(std::span<const std::string> arguments,
                                std::span<const Option> options) {
  ParsedArguments parsed;
  // Help is honoured even on an otherwise broken command line, so a user can always ask.
  for (const std::string& argument : arguments) {
    // A --help after a bare -- is left to the second pass, which can keep it as a positional.
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      parsed.help_ = true;
      return parsed;
    }
  }

  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool long_option = argument.size() > 2 && argument.compare(0, 2, "--") == 0;
    // "-" names standard input and "-0.5" is a number; any other word with a leading dash is
    // meant as an option, and is reported as one when unknown.
    const bool short_option = !long_option && argument.size() >= 2 && argument[0] == '-' &&
                              argument != "--" && !parse_double(argument);
    if (options_ended || (!long_option && !short_option && argument != "--")) {
      parsed.positionals_.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const Option* known = nullptr;
    std::string name;
    std::size_t equals = std::string::npos;
    if (long_option) {
      equals = argument.find('=');
      // For --out=a=b the first = is at 5, so the name is the 3 characters from 2, out, and the
      // value is a=b.
      name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      for (const Option& option : options)
        if (option.name == name) known = &option;
      if (known == nullptr) throw UsageError("unknown option '--" + name + "'");
    } else {
      // Short options stand alone: a joined form such as -xVALUE matches nothing and is reported
      // as unknown.
      for (const Option& option : options)
        if (argument.size() == 2 && option.short_name != 0 && option.short_name == argument[1])
          known = &option;
      if (known == nullptr) throw UsageError("unknown option '" + argument + "'");
      // Storing the long name makes both spellings count as one option in the repeat check and the
      // lookups.
      name = std::string(known->name);
    }
    if (!known->repeatable && parsed.has(name))
      throw UsageError("option '--" + name + "' given more than once");

    std::string value;
    if (known->takes_value) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // This pass takes the next word even if it starts with a dash, and ++i keeps it from being
        // parsed again.
        value = arguments[++i];
      } else {
        throw UsageError("option '--" + name + "' needs a value");
      }
    } else if (equals != std::string::npos) {
      throw UsageError("option '--" + name + "' takes no value");
    }
    // A flag is stored with an empty value, so has() still finds it.
    parsed.given_.emplace_back(name, std::move(value));
  }
  return parsed;
}

}  // namespace svtool

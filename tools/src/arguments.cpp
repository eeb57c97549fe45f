// Command-line parsing shared by every command.
#include "arguments.hpp"

#include <algorithm>

#include "failure.hpp"

namespace svtool {

bool ParsedArguments::has(std::string_view name) const {
  return std::any_of(given_.begin(), given_.end(),
                     [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> ParsedArguments::value(std::string_view name) const {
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
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      parsed.help_ = true;
      return parsed;
    }
  }

  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      parsed.positionals_.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name =
        argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const auto known = std::find_if(options.begin(), options.end(),
                                    [&](const Option& option) { return option.name == name; });
    if (known == options.end()) throw UsageError("unknown option '--" + name + "'");
    if (!known->repeatable && parsed.has(name))
      throw UsageError("option '--" + name + "' given more than once");

    std::string value;
    if (known->takes_value) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        throw UsageError("option '--" + name + "' needs a value");
      }
    } else if (equals != std::string::npos) {
      throw UsageError("option '--" + name + "' takes no value");
    }
    parsed.given_.emplace_back(name, std::move(value));
  }
  return parsed;
}

}  // namespace svtool

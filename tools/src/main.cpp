// SPDX-License-Identifier: Apache-2.0
// The stavelin command-line tool: picks the command, runs it, and turns its failures into a
// message on standard error and an exit code.
#include <unistd.h>

#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "failure.hpp"
#include "output.hpp"

namespace {

constexpr const char* kToolHelp = R"(usage: stavelin COMMAND [OPTIONS]
       stavelin help COMMAND
       stavelin --help | -h
       stavelin --version | -V

Measures change in ticks over a ladder of scales, with the stavelin library.

commands:
  ticks      the tick distance of each distance at every tier of a ladder
  coverage   which states of a CSV file are new at which scale
  events     the per-tier chains of the events of a CSV file

Run "stavelin help COMMAND" (or "stavelin COMMAND --help") for the options of a command.
Results go to standard output as CSV (or JSON Lines with --format jsonl); messages go to
standard error. Exit status: 0 on success, 1 when input is rejected, 2 for a bad command
line.

options:
  -h, --help       print this help
  -V, --version    print the version of the tool
)";

struct Command {
  std::string_view name;
  int (*run)(std::span<const std::string>, svtool::OutputStream&);
};

constexpr Command kCommands[] = {
    {"ticks", svtool::run_ticks},
    {"coverage", svtool::run_coverage},
    {"events", svtool::run_events},
};

void write_error(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

const Command* find_command(std::string_view name) {
  for (const Command& candidate : kCommands)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

int unknown_command(const std::string& name) {
  write_error("stavelin: unknown command '" + name +
              "'\nTry 'stavelin --help' for the list of commands.\n");
  return svtool::kExitUsageError;
}

// Runs `command` with `words`; failures become a message and an exit code. Whatever was
// computed before a failure is written out first, so the message follows the last good row.
int run_command(const Command& command, std::span<const std::string> words,
                svtool::OutputStream& out) {
  const std::string prefix = "stavelin " + std::string(command.name) + ": ";
  int status = svtool::kExitOk;
  try {
    status = command.run(words, out);
    out.flush();
  } catch (const svtool::UsageError& error) {
    try {
      out.flush();
    } catch (const svtool::DataError&) {
    }
    write_error(prefix + error.what() + "\nTry 'stavelin " + std::string(command.name) +
                " --help' for more information.\n");
    return svtool::kExitUsageError;
  } catch (const svtool::DataError& error) {
    try {
      out.flush();
    } catch (const svtool::DataError&) {
    }
    write_error(prefix + error.what() + "\n");
    return svtool::kExitDataError;
  } catch (const std::bad_alloc&) {
    write_error(prefix + "out of memory\n");
    return svtool::kExitDataError;
  } catch (const std::exception& error) {
    // Nothing else is expected to escape a command; if it does, it is still a message.
    write_error(prefix + error.what() + "\n");
    return svtool::kExitDataError;
  }
  return status;
}

}  // namespace

namespace svtool {

void note(const char* command, const std::string& text) {
  write_error(std::string("stavelin ") + command + ": " + text + "\n");
}

}  // namespace svtool

namespace {

// Writes a text of the tool's own (its help or its version) to standard output; a failed write
// is reported, like any other output error, with exit code 1.
int print_text(svtool::OutputStream& out, const char* text) {
  try {
    out.write(text);
    out.flush();
  } catch (const svtool::DataError& error) {
    write_error(std::string("stavelin: ") + error.what() + "\n");
    return svtool::kExitDataError;
  }
  return svtool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  svtool::OutputStream out(STDOUT_FILENO, "standard output");
  if (words.empty()) {
    write_error(kToolHelp);
    return svtool::kExitUsageError;
  }
  const std::string& first = words.front();
  if (first == "--help" || first == "-h" || (first == "help" && words.size() == 1))
    return print_text(out, kToolHelp);
  if (first == "help") {
    // "stavelin help COMMAND" is "stavelin COMMAND --help", to the byte.
    if (words.size() > 2) {
      write_error("stavelin: help takes one command name\n");
      return svtool::kExitUsageError;
    }
    const Command* command = find_command(words[1]);
    if (command == nullptr) return unknown_command(words[1]);
    const std::vector<std::string> help = {"--help"};
    return run_command(*command, help, out);
  }
  if (first == "--version" || first == "-V")
    return print_text(out, "stavelin " STAVELIN_TOOL_VERSION "\n");
  const Command* command = find_command(first);
  if (command == nullptr) {
    if (first.size() > 1 && first[0] == '-') {
      write_error("stavelin: unknown option '" + first +
                  "'\nTry 'stavelin --help' for more information.\n");
      return svtool::kExitUsageError;
    }
    return unknown_command(first);
  }
  return run_command(*command, std::span(words).subspan(1), out);
}

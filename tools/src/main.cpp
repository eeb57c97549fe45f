// The stavelin command-line tool: picks the command, runs it, and turns its failures into a
// message on standard error and an exit code.
#include <exception>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "failure.hpp"

namespace {

constexpr const char* kToolHelp = R"(usage: stavelin COMMAND [OPTIONS]

Measures change in ticks over a ladder of scales, with the stavelin library.

commands:
  ticks      the tick distance of each distance at every tier of a ladder
  coverage   which states of a CSV file are new at which scale
  events     the per-tier chains of the events of a CSV file

Run "stavelin COMMAND --help" for the options of a command. Results go to standard output
as CSV; messages go to standard error. Exit status: 0 on success, 1 when input is rejected,
2 for a bad command line.
)";

struct Command {
  std::string_view name;
  int (*run)(std::span<const std::string>, std::ostream&);
};

constexpr Command kCommands[] = {
    {"ticks", svtool::run_ticks},
    {"coverage", svtool::run_coverage},
    {"events", svtool::run_events},
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    std::cerr << kToolHelp;
    return svtool::kExitUsageError;
  }
  if (words.front() == "--help" || words.front() == "-h" || words.front() == "help") {
    std::cout << kToolHelp;
    return svtool::kExitOk;
  }
  if (words.front() == "--version") {
    std::cout << "stavelin " STAVELIN_TOOL_VERSION "\n";
    return svtool::kExitOk;
  }

  const Command* command = nullptr;
  for (const Command& candidate : kCommands)
    if (candidate.name == words.front()) command = &candidate;
  if (command == nullptr) {
    std::cerr << "stavelin: unknown command '" << words.front()
              << "'\nTry 'stavelin --help' for the list of commands.\n";
    return svtool::kExitUsageError;
  }

  const std::string prefix = "stavelin " + std::string(command->name) + ": ";
  int status = svtool::kExitOk;
  try {
    status = command->run(std::span(words).subspan(1), std::cout);
  } catch (const svtool::UsageError& error) {
    std::cout.flush();
    std::cerr << prefix << error.what() << "\nTry 'stavelin " << command->name
              << " --help' for more information.\n";
    return svtool::kExitUsageError;
  } catch (const svtool::DataError& error) {
    std::cout.flush();
    std::cerr << prefix << error.what() << '\n';
    return svtool::kExitDataError;
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << prefix << "out of memory\n";
    return svtool::kExitDataError;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << prefix << "cannot write the output\n";
    return svtool::kExitDataError;
  }
  return status;
}

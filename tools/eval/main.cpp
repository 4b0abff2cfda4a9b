/*
 * Turns a table of commands into a command line with one subcommand per row. Parsing fills one
 * shared set of arguments and then fires the callback of the chosen subcommand, which runs the
 * evaluation and prints the means. Exceptions from an evaluation travel through the parser up to
 * the entry point, which prints them and exits with 1.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "tools/eval/commands.h"

namespace zelvorin::eval {
namespace {

// Rows leave out trailing members to take these defaults, so a row that sets only the last one
// must spell out those before it.
struct Command {
  const char* name;
  const char* description;
  void (*run)(const Arguments&, Report&);
  const char* input = "DIR";
  const char* secondInput = nullptr;
  bool takesRatio = false;
};

const std::vector<Command> kCommands = {
    {"stereo", "Disparity of rectified pairs against the truth", evaluateStereo},
    {"flow", "Endpoint error and time of each optical-flow method", evaluateFlow},
    {"fusion", "Gain, coverage and harm of frames fused from photographs", evaluateFusion},
    {"pair", "Coverage of a frame fused from two real cameras' pictures", evaluatePair, "DIR", nullptr, true},
    {"faces", "Recall, false alarms and time of the face detector, and cover of the face mask", evaluateFaces,
     "FACES_CSV", "BACKGROUND_CSV"},
};

int run(int argc, char** argv) {
  CLI::App app("Measures the library on real pictures, as rows of CASE FIGURE VALUE.");
  app.require_subcommand(1);
  Arguments arguments;
  // The callbacks outlive each turn of this loop. They may capture by reference because `command`
  // names an element of the table, not a copy, and the arguments last until parsing ends.
  for (const Command& command : kCommands) {
    CLI::App* parser = app.add_subcommand(command.name, command.description);
    parser->add_option(command.input, arguments.input)->required()->check(CLI::ExistingPath);
    if (command.secondInput != nullptr) {
      parser->add_option(command.secondInput, arguments.secondInput)->required()->check(CLI::ExistingPath);
    }
    if (command.takesRatio) {
      parser->add_option("RATIO", arguments.ratio, "The focal ratio of the two cameras")
          ->required()
          ->check(CLI::Range(1.0, 10.0));
    }
    parser->add_option("--pictures", arguments.pictures, "Also write the results as pictures into this folder");
    parser->callback([&] {
      if (!arguments.pictures.empty()) std::filesystem::create_directories(arguments.pictures);
      Report report;
      command.run(arguments, report);
      report.printMeans();
    });
  }
  // Evaluation happens inside this line. The macro itself handles only parse errors and help
  // requests, returning their exit code.
  CLI11_PARSE(app, argc, argv);
  return 0;
}

}  // namespace
}  // namespace zelvorin::eval

int main(int argc, char** argv) {
  try {
    return zelvorin::eval::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvorin_eval: %s\n", error.what());
    return 1;
  }
}

// turtles-lab: one command line with a subcommand per research task.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "commands/command_line.hpp"
#include "commands/disasm.hpp"
#include "commands/landscape.hpp"
#include "commands/outputs_command.hpp"
#include "commands/replay.hpp"
#include "commands/resume.hpp"
#include "commands/run.hpp"
#include "commands/trace.hpp"
#include "commands/view.hpp"
#include "runtime/failure.hpp"

int main(int argc, char** argv) {
  turtles::armFailureReporting();
  // A run that wants memory it cannot have ends as turtles does, but with its files cut back to
  // its last whole generation.
  turtles::raiseOutOfMemory(true);
  CLI::App app{
      "Research companion of turtles: unattended runs with statistics, and single "
      "turtles traced and listed.",
      "turtles-lab"};
  app.set_version_flag("--version", "turtles-lab " TURTLES_VERSION);
  app.require_subcommand(1);
  const std::vector<std::string> command_line(argv, argv + argc);
  turtles::lab::addRunCommand(app, command_line);
  turtles::lab::addResumeCommand(app, command_line);
  turtles::lab::addReplayCommand(app, command_line);
  turtles::lab::addTraceCommand(app);
  turtles::lab::addDisasmCommand(app);
  turtles::lab::addLandscapeCommand(app);
  turtles::lab::addOutputsCommand(app);
  turtles::lab::addViewCommand(app);
  return turtles::lab::runCommandLine(app, argc, argv);
}

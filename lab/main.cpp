// turtles-lab: one command line with a subcommand per research task.
#include <CLI/CLI.hpp>

#include "command_line.hpp"
#include "disasm.hpp"
#include "run.hpp"
#include "runtime/failure.hpp"
#include "trace.hpp"

// Each add call registers its subcommand on app, so all three come before runCommandLine receives
// it with the arguments.
int main(int argc, char** argv) {
  turtles::armFailureReporting();
  CLI::App app{
      "Research companion of turtles: unattended runs with statistics, and single "
      "turtles traced and listed.",
      "turtles-lab"};
  app.set_version_flag("--version", "turtles-lab " TURTLES_VERSION);
  // CLI11 then demands exactly one subcommand: none, or two, is a parse error.
  app.require_subcommand(1);
  turtles::lab::addRunCommand(app);
  turtles::lab::addTraceCommand(app);
  turtles::lab::addDisasmCommand(app);
  return turtles::lab::runCommandLine(app, argc, argv);
}

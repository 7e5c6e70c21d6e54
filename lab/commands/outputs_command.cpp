/*
 * Prints one line per entry of outputEntries under a header of column names, so an output added to
 * that list appears here without a change to this code.
 */
#include "commands/outputs_command.hpp"

#include <iostream>
#include <string>

#include "outputs/output_kinds.hpp"
#include "outputs/standard_output.hpp"

namespace turtles::lab {

std::string outputsTable() {
  // The loop appends its fields in this order, and the command's footer names the same five
  // columns; all three have to change together.
  std::string table = "option\tsuffix\twritten\ton_resume\thelp\n";
  for (const OutputEntry& entry : outputEntries()) {
    table += std::string(entry.option) + '\t' + std::string(entry.suffix) + '\t' +
             std::string(writingName(entry.writing)) + '\t' +
             std::string(onResumeName(entry.on_resume)) + '\t' + std::string(entry.help) + '\n';
  }
  return table;
}

void addOutputsCommand(CLI::App& app) {
  CLI::App* command = app.add_subcommand(
      "outputs",
      "List the outputs of a run: the option of each, when it is written and what a "
      "resume does with it, as tab-separated columns.");
  command->footer(
      "Columns: option (of turtles-lab run), suffix (what turtles-sweep names a job's file by),\n"
      "written, on_resume, help.\n");
  command->callback([] {
    std::cout << outputsTable();
    flushStandardOutput("table of outputs");
  });
}

}  // namespace turtles::lab

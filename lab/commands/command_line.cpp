#include "commands/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include "commands/run.hpp"
#include "options/nearest_name.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

namespace {

// The names a command's options answer to, its option groups' included, in declaration order.
void collectOptionNames(const CLI::App& command, std::vector<std::string>& names) {
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  for (const CLI::App* group :
       command.get_subcommands([](const CLI::App* sub) { return sub->get_name().empty(); })) {
    collectOptionNames(*group, names);
  }
}

// "a, b and c".
std::string spokenList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string unknownSubcommandMessage(const CLI::App& app, const std::string& typed) {
  std::vector<std::string> names;
  for (const CLI::App* sub :
       app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); })) {
    names.push_back(sub->get_name());
  }
  std::string message = app.get_name() + " has no subcommand " + typed;
  if (const std::optional<std::string> closest = closestName(typed, names)) {
    return message + "; did you mean " + *closest + "? Its subcommands are " + spokenList(names) +
           ".";
  }
  return message + "; its subcommands are " + spokenList(names) + ".";
}

std::string unknownOptionMessage(const CLI::App& command, std::string typed) {
  typed = typed.substr(0, typed.find('='));
  std::vector<std::string> names;
  collectOptionNames(command, names);
  std::string message = command.get_name() + " has no option " + typed;
  if (const std::optional<std::string> closest = closestName(typed, names)) {
    message += "; did you mean " + *closest + "?";
  }
  return message;
}

// A failure to write to a pipe whose reader has gone: the system's own words for EPIPE, alone or
// after the name of the output that met it.
bool isClosedPipe(const Failure& failure) {
  return failure.kind() == FailureKind::IOError &&
         failure.message().find(errnoMessage(EPIPE)) != std::string::npos;
}

[[noreturn]] void endAsAFilter() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);  // only if SIGPIPE is blocked
}

}  // namespace

std::optional<std::string> unknownArgumentMessage(const CLI::App& app) {
  const CLI::App* command = &app;
  while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
  const std::vector<std::string> leftovers = command->remaining();
  if (leftovers.empty()) return std::nullopt;
  if (command == &app) {
    // Before any subcommand, a word is a mistyped subcommand; an option, CLI11 tells best that
    // a subcommand is missing.
    if (leftovers.front().starts_with('-')) return std::nullopt;
    return unknownSubcommandMessage(app, leftovers.front());
  }
  const auto option = std::find_if(leftovers.begin(), leftovers.end(), [](const std::string& arg) {
    return arg.size() > 1 && arg.starts_with('-');
  });
  if (option == leftovers.end()) return std::nullopt;
  return unknownOptionMessage(*command, *option);
}

int runCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
      // CLI11 checks what is required before what is unknown, and so would blame the option
      // that a misspelt one stands for ("--generations is required" for --generation).
      const bool could_hide_an_unknown =
          dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
          dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
      if (!could_hide_an_unknown) throw;
      const std::optional<std::string> message = unknownArgumentMessage(app);
      if (!message) throw;
      throw CLI::ExtrasError(*message, CLI::ExitCodes::ExtrasError);
    }
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  } catch (const Failure& failure) {
    if (isClosedPipe(failure)) endAsAFilter();
    if (failure.kind() == FailureKind::MemoryError) exitOutOfMemory();
    reportFailureAndExit(failure);
  }
  return 0;
}

}  // namespace turtles::lab

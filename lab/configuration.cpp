/*
 * Loads a configuration through loadInput while a named FailureContext stays alive for the whole
 * call, so a failure inside it names the file.
 */
#include "configuration.hpp"

#include "config.hpp"
#include "runtime/failure.hpp"

namespace turtles::lab {

Input loadConfiguration(const std::string& path) {
  const FailureContext reading("In the configuration " + path + ":");
  return loadInput(path);
}

Input loadConfiguration(const std::string& path, std::string& text) {
  const FailureContext reading("In the configuration " + path + ":");
  return loadInput(path, text);
}

}  // namespace turtles::lab

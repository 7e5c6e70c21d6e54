// The configuration of a command: a file like input.json, named on the command line.
#pragma once

#include <string>

#include "input_type.hpp"

namespace turtles::lab {

// Loads the configuration at `path` as turtles loads input.json. A failure keeps turtles'
// message, whose "input" stands for any file, and names the file on the line before its report.
Input loadConfiguration(const std::string& path);

// The same, keeping the file's text in `text`.
Input loadConfiguration(const std::string& path, std::string& text);

}  // namespace turtles::lab

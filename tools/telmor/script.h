// Splitting the commands of a run: from the program's arguments, separated by ";", or
// from a script, one per line.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace telmor::cli {

using Words = std::vector<std::string>;

// One command as written, and the script line it is on (0 on the command line).
struct WrittenCommand {
  Words words;
  std::size_t line = 0;
};

// Each argument is a word; ";" (alone or at either end of an argument) ends a command.
std::vector<WrittenCommand> commandsFromArguments(const std::vector<std::string>& arguments);
// Words separated by white space; a line end or ";" ends a command; "#" at the start of a
// word starts a comment that runs to the end of the line.
std::vector<WrittenCommand> commandsFromScript(std::istream& script);

}  // namespace telmor::cli

// Splitting arguments and scripts into commands.
#include "script.h"

#include <cctype>

namespace telmor::cli {
namespace {

// Cuts program arguments or a script into commands, each a list of words with its script line, or
// 0 for arguments. Both readers gather words in current and call finish() at a semicolon and at
// the end of the arguments or of a script line; finish() drops empty commands and leaves current
// empty for the next.
void finish(std::vector<WrittenCommand>& commands, Words& current, std::size_t line) {
  if (!current.empty()) commands.push_back(WrittenCommand{std::move(current), line});
  current.clear();
}

}  // namespace

std::vector<WrittenCommand> commandsFromArguments(const std::vector<std::string>& arguments) {
  std::vector<WrittenCommand> commands;
  Words current;
  for (const std::string& argument : arguments) {
    std::size_t start = 0;
    while (start <= argument.size()) {
      // Arguments are cut at semicolons only, so spaces inside one stay in its word.
      const std::size_t semicolon = argument.find(';', start);
      const std::string piece = argument.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
      if (!piece.empty()) current.push_back(piece);
      if (semicolon == std::string::npos) break;
      finish(commands, current, 0);
      start = semicolon + 1;
    }
  }
  finish(commands, current, 0);
  return commands;
}

std::vector<WrittenCommand> commandsFromScript(std::istream& script) {
  std::vector<WrittenCommand> commands;
  Words current;
  std::string line;
  std::size_t number = 0;
  while (std::getline(script, line)) {
    ++number;
    std::string word;
    bool comment = false;
    for (std::size_t i = 0; i <= line.size() && !comment; ++i) {
      // The space supplied after the last character ends a word that runs up to the end of the
      // line.
      const char c = i < line.size() ? line[i] : ' ';
      // Only a # that starts a word opens a comment; a#b stays whole.
      if (c == '#' && word.empty()) {
        comment = true;
      } else if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
        if (!word.empty()) current.push_back(word);
        word.clear();
        if (c == ';') finish(commands, current, number);
      } else {
        word += c;
      }
    }
    finish(commands, current, number);
  }
  return commands;
}

}  // namespace telmor::cli

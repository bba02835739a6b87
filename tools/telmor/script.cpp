// Splitting arguments and scripts into commands.
#include "script.h"

#include <cctype>

namespace telmor::cli {
namespace {

void finish(std::vector<Words>& commands, Words& current) {
  if (!current.empty()) commands.push_back(std::move(current));
  current.clear();
}

}  // namespace

std::vector<Words> commandsFromArguments(const std::vector<std::string>& arguments) {
  std::vector<Words> commands;
  Words current;
  for (const std::string& argument : arguments) {
    std::size_t start = 0;
    while (start <= argument.size()) {
      const std::size_t semicolon = argument.find(';', start);
      const std::string piece = argument.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
      if (!piece.empty()) current.push_back(piece);
      if (semicolon == std::string::npos) break;
      finish(commands, current);
      start = semicolon + 1;
    }
  }
  finish(commands, current);
  return commands;
}

std::vector<Words> commandsFromScript(std::istream& script) {
  std::vector<Words> commands;
  Words current;
  std::string line;
  while (std::getline(script, line)) {
    std::string word;
    bool comment = false;
    for (std::size_t i = 0; i <= line.size() && !comment; ++i) {
      const char c = i < line.size() ? line[i] : ' ';
      if (c == '#' && word.empty()) {
        comment = true;
      } else if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
        if (!word.empty()) current.push_back(word);
        word.clear();
        if (c == ';') finish(commands, current);
      } else {
        word += c;
      }
    }
    finish(commands, current);
  }
  return commands;
}

}  // namespace telmor::cli

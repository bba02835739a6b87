// Splitting a program message into its units, as IEEE 488.2 writes them: units separated by
// ';', each a header followed, after white space, by parameters separated by ','.  Quoted
// strings ('...' or "...", a doubled quote standing for itself) may hold ';' and ','.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telmor::sim {

struct ProgramUnit {
  std::string header;                   // "VOLT:RANG?", as written
  std::vector<std::string> parameters;  // each trimmed, quotes kept
  bool query() const { return !header.empty() && header.back() == '?'; }
};

struct ParsedMessage {
  std::vector<ProgramUnit> units;  // empty units (";;") are left out
  // 0, or the error the message gives before anything in it runs: -101 for a byte outside
  // printable ASCII (tab excepted) and -150 for a quote left open.
  int error = 0;
};

ParsedMessage parseMessage(std::string_view text);

// The text of a quoted parameter with its quotes undone; false when `parameter` is no
// quoted string.
bool unquote(std::string_view parameter, std::string& text);

}  // namespace telmor::sim

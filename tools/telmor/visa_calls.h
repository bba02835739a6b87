// The VISA functions that the message commands call themselves, found in the VISA library
// the program loaded (the stand-in of the simulated mainframe, or the one given with --visa).
#pragma once

#include <string>

#include "visa/visa.h"

namespace telmor::cli {

struct VisaCalls {
  decltype(&viOpenDefaultRM) openDefaultRM = nullptr;
  decltype(&viOpen) open = nullptr;
  decltype(&viClose) close = nullptr;
  decltype(&viWrite) write = nullptr;
  decltype(&viRead) read = nullptr;
  decltype(&viReadSTB) readSTB = nullptr;
  decltype(&viSetAttribute) setAttribute = nullptr;
  decltype(&viGetAttribute) getAttribute = nullptr;
  decltype(&viFindRsrc) findRsrc = nullptr;
  decltype(&viFindNext) findNext = nullptr;
};

// Resolves every function in `library` (empty: the VISA library the built-in mainframe
// brings).  Returns an empty string, or which function or library is missing.
std::string findVisaCalls(const std::string& library, VisaCalls& calls);

}  // namespace telmor::cli

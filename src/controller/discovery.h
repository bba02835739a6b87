// Interpreter discovery: finding the interpreter in the controller's device table, or a
// free logical address to install it at.
#pragma once

#include "visa/visa.h"

namespace telmor::controller {

// The interpreter's identity in the device table.
inline constexpr ViUInt16 kInterpreterManufacturer = 0xFF6;
inline constexpr ViUInt16 kInterpreterModel = 0xFFC5;

// The highest logical address a new interpreter is given; the search goes down to 0.
inline constexpr ViUInt16 kHighestFreeCandidate = 240;

struct Discovery {
  enum class Outcome { Failure = -1, FreeAddress = 0, Found = 1 };
  Outcome outcome = Outcome::Failure;
  ViUInt16 logicalAddress = 0;  // found: the interpreter's; free address: the one chosen
  ViUInt16 secondary = 0;       // found: field 3 of the interpreter's entry
};

// Walks the controller's logical-address list on the locked command session, querying
// each entry until the interpreter is met.  A failed write or read ends it with Failure,
// with no viClear; so does a list that leaves no candidate from 240 down to 0 free.
Discovery discoverInterpreter(ViSession command);

}  // namespace telmor::controller

// Instruments that the environment puts on the double's bus, for programs that cannot
// reach its control interface (a Python test through PyVISA): GPIB_DOUBLE_INSTRUMENTS holds
// "<board>:<primary>" entries separated by commas.  Each answers at its primary address
// only, with no secondary addressing, and replies to "*IDN?".
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "visasim/control.h"

namespace gpibdouble {

struct Placement {
  int board = 0;
  int pad = 0;
  std::shared_ptr<visasim::Device> device;
};

// The instruments GPIB_DOUBLE_INSTRUMENTS asks for; malformed entries are skipped.
std::vector<Placement> placedInstruments();

}  // namespace gpibdouble

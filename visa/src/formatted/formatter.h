// The formatter of viPrintf and viSPrintf: a VISA format string and its arguments to the
// bytes to send.  Pure: no session, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "args.h"
#include "visa/visa.h"

namespace telmor::formatted {

struct Formatted {
  std::vector<std::uint8_t> bytes;
  // Offsets just past each line feed of the format itself (\n): where the message ends
  // with END and the write buffer is flushed.
  std::vector<std::size_t> ends;
};

// Formats into `out` (appending).  Nothing is written past `limit` bytes: a longer output
// fails with VI_ERROR_ALLOC.  On any failure `out` may hold part of the output, which the
// caller discards.
ViStatus format(const char* fmt, Args& args, Formatted& out, std::size_t limit);

}  // namespace telmor::formatted

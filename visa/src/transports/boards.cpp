// Which transport serves a GPIB board: the one its configuration names.
#include "config/active.h"
#include "transports/transport.h"

#if !defined(_WIN32)
#include "transports/linux_gpib_board.h"
#endif

namespace visasim::detail {

GpibTransport& transportFor(ViUInt16 board) {
#if !defined(_WIN32)
  if (const auto active = currentConfiguration()) {
    if (const GpibBoardConfig* config = active->config.gpibBoard(board); config && config->transport == "linux-gpib")
      return linuxGpibBoard(*config);
  }
#else
  (void)board;  // every board of the Windows build is a sim board
#endif
  return simBus();
}

}  // namespace visasim::detail

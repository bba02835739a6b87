// The linux-gpib transport's boards: a GPIB card served through the Linux GPIB user
// library (transports/linux_gpib), one ibdev descriptor per session.
#pragma once

#include "config/configuration.h"
#include "transports/transport.h"

namespace visasim::detail {

// The transport of a configured linux-gpib board, made at its first use.  Its library is
// loaded at the board's first open; where it cannot be, that open fails with
// VI_ERROR_LIBRARY_NFOUND and a line on standard error naming it.
GpibTransport& linuxGpibBoard(const GpibBoardConfig& board);

}  // namespace visasim::detail

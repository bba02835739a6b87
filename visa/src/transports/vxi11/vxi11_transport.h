// The vxi11 transport: a GPIB board of a LAN/GPIB gateway, each session a VXI-11 link to
// its address there ("gpib0,<pad>[,<sad>]" under the board's device-name prefix).
#pragma once

#include "config/configuration.h"
#include "transports/transport.h"

namespace visasim::detail {

// The transport of a configured vxi11 board, made on first use and kept for the process.
GpibTransport& vxi11Transport(const GpibBoardConfig& board);

}  // namespace visasim::detail

// The vxi11 transport: a GPIB board of a LAN/GPIB gateway, each session a VXI-11 link to
// its address there ("gpib0,<pad>[,<sad>]" under the board's device-name prefix).
#pragma once

#include <string>

#include "config/configuration.h"
#include "transports/transport.h"

namespace visasim::detail {

// The transport of a configured vxi11 board, made on first use and kept for the process.
GpibTransport& vxi11Transport(const GpibBoardConfig& board);
// The transport of TCPIP sessions to `host`, found through its portmapper.
GpibTransport& vxi11LanTransport(const std::string& host);
// Whether `host` links to `device`.
bool vxi11LanAnswers(const std::string& host, const std::string& device);

}  // namespace visasim::detail

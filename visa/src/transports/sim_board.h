// The sim transport's boards: a GPIB board of the library's in-process bus with a
// simulated mainframe on it, loaded at run time from the mainframe plug-in.
#pragma once

#include <optional>
#include <string>

#include "config/configuration.h"

namespace visasim::detail {

// Where a sim board's controller sits.
struct SimBoardPlace {
  ViUInt16 controllerPrimary = 9;
};

// Brings a configured sim board up: puts the described (or built-in) mainframe on the bus,
// unless devices are already attached there (by a test or a host that placed its own),
// and tells where its description puts the controller.  Nothing, with `error` set, when
// the plug-in or the description cannot be had.
std::optional<SimBoardPlace> startSimBoard(const GpibBoardConfig& board, std::string& error);

}  // namespace visasim::detail

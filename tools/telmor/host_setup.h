// Making the process a VISA host: the framework folder for the interpreter image, the VISA
// library (the built-in simulated mainframe with the stand-in, or one given by path), and
// the component loaded by name.
#pragma once

#include <optional>
#include <string>

#include "host/module.h"
#include "session.h"

namespace telmor::cli {

struct HostOptions {
  std::optional<std::string> description;  // the simulated mainframe's description file
  std::optional<std::string> visa;         // a VISA library to use instead of the simulation
  std::string module = "TELMOR32";
  bool trace = false;
};

// Loads everything in the order a host must: VISA first, so that the component's vi*
// symbols bind to it.  Returns where the simulated controller sits (the built-in address
// with --visa).  Throws Failure with kExitSetup when something cannot be had.
Connection setUpHost(const HostOptions& options, host::Module& module);

}  // namespace telmor::cli

// The gateway program: options, the boards it serves, the portmapper, signals.
#pragma once

namespace telmor::gateway {

// Runs the gateway program with its command line until SIGINT or SIGTERM; returns the
// exit status.  Devices the caller attached to the VISA library before are served too.
int run(int argc, char** argv);

}  // namespace telmor::gateway

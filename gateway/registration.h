// The core channel's entry in the system's portmapper (rpcbind), as gateways keep one.
#pragma once

#include <cstdint>
#include <string>

namespace telmor::gateway {

// Clears whatever registration of the core program is there (a killed gateway's), then
// registers `port` for TCP.  Returns an empty string, or why it could not.
std::string registerCoreChannel(std::uint16_t port);
void unregisterCoreChannel();

}  // namespace telmor::gateway

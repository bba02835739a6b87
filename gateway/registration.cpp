// Registering the core channel with the local portmapper.
#include "registration.h"

#include <netinet/in.h>
#include <rpc/pmap_clnt.h>

#include "vxi11.h"

namespace telmor::gateway {

std::string registerCoreChannel(std::uint16_t port) {
  pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
  if (!pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, port))
    return "no portmapper took the registration (is rpcbind running?)";
  return {};
}

void unregisterCoreChannel() { pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION); }

}  // namespace telmor::gateway

// The device names of create_link: "gpib<board>,<primary>[,<secondary>]" and "inst0".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "visa/visa.h"

namespace telmor::gateway {

struct DeviceAddress {
  ViUInt16 board = 0;
  ViUInt16 primary = 0;
  ViUInt16 secondary = VI_NO_SEC_ADDR;

  // The VISA resource string of this address: "GPIB0::9::30::INSTR".
  std::string resource() const;
  // One number per address, for the lock table.
  unsigned long long key() const {
    return static_cast<unsigned long long>(board) << 32 | static_cast<unsigned>(primary) << 16 | secondary;
  }
};

// The address a name stands for; "inst0" is `inst0`.  Case does not matter.  Addresses are
// 0-30, boards up to 65534; nullopt for anything else.
std::optional<DeviceAddress> parseDeviceName(std::string_view name, const std::optional<DeviceAddress>& inst0);

}  // namespace telmor::gateway

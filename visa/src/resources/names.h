// Resource names: reading the GPIB and GPIB-VXI names a user or PyVISA writes, and writing
// the one spelling this library gives back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state.h"

namespace visasim::detail {

struct ResourceName {
  ViUInt16 interfaceType = VI_INTF_GPIB;
  ViUInt16 board = 0;
  ResourceClass resourceClass = ResourceClass::Instr;
  ViUInt16 primary = 0;                  // GPIB INSTR
  ViUInt16 secondary = VI_NO_SEC_ADDR;   // GPIB INSTR
  ViInt16 logicalAddress = 0;            // GPIB-VXI INSTR: the device; BACKPLANE: the mainframe
};

// Reads "GPIB[n]::primary[::secondary]::INSTR", "GPIB-VXI[n]::la::INSTR",
// "GPIB-VXI[n]::MEMACC" and "GPIB-VXI[n][::la]::BACKPLANE" in any case, and the spellings
// PyVISA 1.11 rewrites GPIB-VXI names into ("GPIB-VXI0::24::0::INSTR",
// "GPIB-VXI0::MEMACC::0::INSTR", "GPIB-VXI0::0::BACKPLANE::INSTR",
// "GPIB-VXI0::BACKPLANE::0::INSTR").  Nothing for a malformed name.
std::optional<ResourceName> parseResourceName(std::string_view text);

// "GPIB0::5::INSTR", "GPIB0::5::2::INSTR", "GPIB-VXI0::24::INSTR", "GPIB-VXI0::MEMACC",
// "GPIB-VXI0::0::BACKPLANE".
std::string canonicalName(const ResourceName& name);

// "INSTR", "MEMACC", "BACKPLANE".
const char* className(ResourceClass resourceClass);

}  // namespace visasim::detail

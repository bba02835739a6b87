// Mainframe description files: a TOML text that describes a simulated GPIB-VXI system
// (the controller's GPIB address, every VXI device, the backplane), read into a Mainframe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/mainframe.h"
#include "visa/visa.h"

namespace telmor::sim {

// A described system: where the controller sits on the GPIB, and the mainframe behind it.
struct Description {
  std::string interfaceName = "GPIB0";  // "GPIB<board>", as in a VISA resource string
  ViUInt16 board = 0;
  ViUInt16 primary = 9;                 // the controller's GPIB primary address, 0-30
  Mainframe mainframe;                  // the controller's own device first
};

// The built-in system: defaultMainframe() behind a controller at GPIB0, primary address 9.
Description defaultDescription();

// Reads and checks a description.  On success the whole description is returned; on any
// problem nothing is returned and `error` holds one line, "FILE:LINE:COLUMN: problem"
// ("FILE: problem" when the file cannot be read whole: missing, a
// directory, larger than kMaxDescriptionSize).
std::optional<Description> readDescription(const std::string& path, std::string& error);
// The same for text already in memory; `source` names it in messages.
std::optional<Description> parseDescription(std::string_view text, const std::string& source, std::string& error);

// Limits that a description must keep so that the component sees every device.
inline constexpr std::size_t kLaddrsReplyLimit = 1024;  // bytes of "Laddrs?" the component reads
inline constexpr std::size_t kMaxNameLength = 24;       // keeps a device-table entry within 100 bytes
inline constexpr std::uint32_t kMaxDeviceMemory = 16u << 20;  // simulated memory per device
inline constexpr std::uint64_t kMaxTotalMemory = 64u << 20;   // simulated memory in all
inline constexpr std::size_t kMaxDescriptionSize = 32u << 20;  // a larger file is refused unread

}  // namespace telmor::sim

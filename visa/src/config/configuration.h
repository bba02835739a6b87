// The library's configuration: which GPIB boards exist and what serves them, and which
// GPIB-VXI interfaces sit on them.  A TOML file, found through TELMOR_VISA_CONFIG, then
// $XDG_CONFIG_HOME/telmor/visa.toml (~/.config/telmor/visa.toml), then
// /etc/telmor/visa.toml; with none, the embedded default (GPIB0: the built-in simulated
// mainframe; GPIB-VXI0: its controller).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visa/visa.h"

namespace visasim::detail {

struct GpibBoardConfig {
  ViUInt16 board = 0;
  std::string transport = "sim";            // "sim", or "linux-gpib" (a card, Linux only)
  std::optional<std::string> description;  // sim: a description file; none: the built-in mainframe
  // vxi11: the gateway's host, the device-name prefix of this board there ("gpib0"
  // names gpib0,<pad>[,<sad>]), and the core channel's port (none: the host's portmapper).
  std::string host;
  std::string prefix = "gpib0";
  std::optional<std::uint16_t> port;
  std::optional<std::string> library;      // linux-gpib: the library's path; none: its SONAME
};

struct VxiInterfaceConfig {
  ViUInt16 board = 0;                // GPIB-VXI<board>
  ViUInt16 gpib = 0;                 // the GPIB board its controller is on
  std::optional<ViUInt16> primary;   // none on a sim board: where the description puts it
  ViUInt16 secondary = VI_NO_SEC_ADDR;
};

struct Configuration {
  std::string source;  // the file read, or "(built-in)"
  std::vector<GpibBoardConfig> gpib;
  std::vector<VxiInterfaceConfig> vxi;

  const GpibBoardConfig* gpibBoard(ViUInt16 board) const;
  const VxiInterfaceConfig* vxiInterface(ViUInt16 board) const;
};

// The embedded default.
Configuration defaultConfiguration();

// The file that the lookup order finds, or nothing (the default then serves).
std::optional<std::string> configurationFile();

// Reads the configuration from where the lookup order finds it.  On any problem nothing
// is returned and `error` holds one line: "FILE:LINE:COLUMN: problem".
std::optional<Configuration> loadConfiguration(std::string& error);

// The same for text in memory; relative description paths are taken from `folder`.
std::optional<Configuration> parseConfiguration(std::string_view text, const std::string& source,
                                                const std::string& folder, std::string& error);

}  // namespace visasim::detail

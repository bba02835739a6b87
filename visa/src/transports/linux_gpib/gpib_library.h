// The Linux GPIB user library, loaded at run time by its SONAME or a configured path and
// kept for the life of the process (its descriptors and threads may outlive any session).
#pragma once

#include <memory>
#include <string>

#include "gpib_interface.h"
#include "visa/visa.h"

namespace telmor::linuxgpib {

// The standard place of the library: its SONAME.
inline constexpr const char* kDefaultLibrary = "libgpib.so.0";

struct GpibLibrary {
  std::string path;
  IbDev ibdev = nullptr;
  IbUdInt ibonl = nullptr;
  IbWrt ibwrt = nullptr;
  IbRd ibrd = nullptr;
  IbUd ibclr = nullptr;
  IbUdInt ibtmo = nullptr;
  IbUdInt ibeot = nullptr;
  IbRsp ibrsp = nullptr;
  IbUd ibtrg = nullptr;
  IbConfig ibconfig = nullptr;
  IbUdInt ibwait = nullptr;
  IbLn ibln = nullptr;
  ThreadInt threadIberr = nullptr;
  ThreadLong threadIbcntl = nullptr;
};

// The library at `path` (a SONAME or a file), loaded once per path.  Where it cannot be
// loaded or lacks a function: VI_ERROR_LIBRARY_NFOUND, with `error` naming the library and
// the reason.
ViStatus loadGpibLibrary(const std::string& path, std::shared_ptr<const GpibLibrary>& library, std::string& error);

}  // namespace telmor::linuxgpib

// Loading the component by name and resolving its 24 exports, as a VISA host does; and
// loading a VISA library by path so that the component's vi* symbols bind to it.
#pragma once

#include <string>
#include <vector>

#include "telmor/TELMOR32.h"

namespace telmor::host {

// Pointers to every export of a loaded TELMOR32.
struct Exports {
  decltype(&TELMOR_revision) revision = nullptr;
  decltype(&TELMOR_open) open = nullptr;
  decltype(&TELMOR_close) close = nullptr;
  decltype(&TELMOR_numDevs) numDevs = nullptr;
  decltype(&TELMOR_getDevs) getDevs = nullptr;
  decltype(&TELMOR_getDevInfo) getDevInfo = nullptr;
  decltype(&TELMOR_assertTrigger) assertTrigger = nullptr;
  decltype(&TELMOR_out) out = nullptr;
  decltype(&TELMOR_in) in = nullptr;
  decltype(&TELMOR_moveOut) moveOut = nullptr;
  decltype(&TELMOR_moveIn) moveIn = nullptr;
  decltype(&TELMOR_mapAddress) mapAddress = nullptr;
  decltype(&TELMOR_unmapAddress) unmapAddress = nullptr;
  decltype(&TELMOR_poke) poke = nullptr;
  decltype(&TELMOR_peek) peek = nullptr;
  decltype(&TELMOR_memFree) memFree = nullptr;
  decltype(&TELMOR_memAlloc) memAlloc = nullptr;
  decltype(&TELMOR_moveVXI) moveVXI = nullptr;
  decltype(&TELMOR_VxiCommandQuery) vxiCommandQuery = nullptr;
  decltype(&TELMOR_mapTrigger) mapTrigger = nullptr;
  decltype(&TELMOR_unmapTrigger) unmapTrigger = nullptr;
  decltype(&TELMOR_assertUtilSignal) assertUtilSignal = nullptr;
  decltype(&TELMOR_assertIntrSignal) assertIntrSignal = nullptr;
  decltype(&TELMOR_getBackplaneInfo) getBackplaneInfo = nullptr;
};

// A loaded module; unloads it when destroyed.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the module by name ("TELMOR32" becomes the platform's file name) or by path
  // (anything with a separator) and resolves every export it finds.  Returns false when
  // the module cannot be loaded; error() then says why.  Exports not found stay null and
  // are listed by missing().
  bool load(const std::string& nameOrPath);
  const Exports& exports() const { return exports_; }
  const std::vector<std::string>& missing() const { return missing_; }
  const std::string& error() const { return error_; }
  const std::string& file() const { return file_; }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
  Exports exports_;
  std::vector<std::string> missing_;
  std::string error_;
  std::string file_;
};

// The platform's file name for a module name: libTELMOR32.so, TELMOR32.dll.
std::string moduleFileName(const std::string& name);

// A shared library loaded by path that stays loaded for the life of the process, as a VISA
// library and the simulated mainframe must.
class Library {
 public:
  // `global`: its symbols (and those of the libraries it brings) serve libraries loaded
  // later.  Returns false with `error` set when it cannot be loaded.
  bool open(const std::string& path, bool global, std::string& error);
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// The VISA functions that TELMOR32 calls, which the host's VISA library must serve (the
// module checks compare this list with the module's undefined symbols).
inline constexpr const char* kVisaFunctionsUsed[] = {
    "viOpenDefaultRM", "viOpen",  "viClose",  "viGetAttribute", "viSetAttribute", "viLock",
    "viUnlock",        "viRead",  "viWrite",  "viClear",        "viEnableEvent",  "viWaitOnEvent"};

// Loads a VISA library by path so that its vi* functions serve every module loaded after
// it.  Returns an empty string on success, else the reason: the library cannot be loaded,
// or it lacks functions of kVisaFunctionsUsed ("PATH is not a VISA library: it lacks
// viOpen, ...").  The library stays loaded.
std::string loadVisaLibrary(const std::string& path);

}  // namespace telmor::host

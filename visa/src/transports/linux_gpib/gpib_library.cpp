// Loading the Linux GPIB user library with dlopen, never linked at build time.
#include "gpib_library.h"

#include <dlfcn.h>

#include <cstdio>

#include <map>
#include <mutex>

namespace telmor::linuxgpib {
namespace {

// Opens the GPIB user library by path, resolves its fourteen entry points into one GpibLibrary
// table and caches that table, so later calls with the same path share it. resolve does one lookup
// and notes a name in `missing` only if none is noted yet, which lets load look everything up and
// test for failure once. loadGpibLibrary wraps load and prints the error text of a failed call.
template <typename Function>
bool resolve(void* handle, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function == nullptr && missing.empty()) missing = name;
  return function != nullptr;
}

}  // namespace

namespace {

ViStatus load(const std::string& path, std::shared_ptr<const GpibLibrary>& library, std::string& error) {
  // Held across dlopen and the lookups, so two threads asking for one path at once still end up
  // with a single table.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const GpibLibrary>> loaded;
  std::lock_guard guard(mutex);
  // The key is the path as written: two spellings of one file get two separate tables. Failures
  // are not entered, so a later call tries again.
  if (auto it = loaded.find(path); it != loaded.end()) {
    library = it->second;
    return VI_SUCCESS;
  }
  // RTLD_NOW makes a library with unresolvable symbols fail here instead of at a later ib* call;
  // RTLD_LOCAL keeps its names from satisfying other libraries' symbols.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = "the Linux GPIB library " + path + " cannot be loaded: " + (why != nullptr ? why : "not found");
    return VI_ERROR_LIBRARY_NFOUND;
  }
  auto lib = std::make_shared<GpibLibrary>();
  lib->path = path;
  std::string missing;
  resolve(handle, "ibdev", lib->ibdev, missing);
  resolve(handle, "ibonl", lib->ibonl, missing);
  resolve(handle, "ibwrt", lib->ibwrt, missing);
  resolve(handle, "ibrd", lib->ibrd, missing);
  resolve(handle, "ibclr", lib->ibclr, missing);
  resolve(handle, "ibtmo", lib->ibtmo, missing);
  resolve(handle, "ibeot", lib->ibeot, missing);
  resolve(handle, "ibrsp", lib->ibrsp, missing);
  resolve(handle, "ibtrg", lib->ibtrg, missing);
  resolve(handle, "ibconfig", lib->ibconfig, missing);
  resolve(handle, "ibwait", lib->ibwait, missing);
  resolve(handle, "ibln", lib->ibln, missing);
  resolve(handle, "ThreadIberr", lib->threadIberr, missing);
  resolve(handle, "ThreadIbcntl", lib->threadIbcntl, missing);
  // Tested before the table is published, since closing the handle may leave its resolved pointers
  // dangling.
  if (!missing.empty()) {
    dlclose(handle);
    error = "the Linux GPIB library " + path + " lacks " + missing;
    return VI_ERROR_LIBRARY_NFOUND;
  }
  loaded[path] = lib;  // the handle stays open for the life of the process
  library = lib;
  return VI_SUCCESS;
}

}  // namespace

ViStatus loadGpibLibrary(const std::string& path, std::shared_ptr<const GpibLibrary>& library, std::string& error) {
  const ViStatus status = load(path, library, error);
  if (status < 0) std::fprintf(stderr, "telmorvisa: %s\n", error.c_str());
  return status;
}

}  // namespace telmor::linuxgpib

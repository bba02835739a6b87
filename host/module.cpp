// Loading TELMOR32 and a VISA library at run time.
#include "host/module.h"

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace telmor::host {
namespace {

// Loads shared libraries at run time and looks up their functions, with the platform differences
// kept in the small helpers at the top. Module keeps a component's symbols local, resolves its
// exports into a table and unloads it when destroyed; Library can share its symbols with later
// loads and has no destructor to unload it. loadVisaLibrary builds on Library and belongs before
// Module::load, so that the component's vi* references find their functions.
void* openLibrary(const std::string& path, bool global, std::string& error) {
#if defined(_WIN32)
  (void)global;
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) error = path + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(handle);
#else
  // RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (handle == nullptr) {
    // Reading dlerror also clears it, so the text is fetched once and kept.
    const char* why = dlerror();
    error = why != nullptr ? why : path + ": cannot be loaded";
  }
  return handle;
#endif
}

void* findSymbol(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

template <typename F>
void resolve(void* handle, const char* name, F& target, std::vector<std::string>& missing) {
  void* address = findSymbol(handle, name);
  // A name not found leaves target null and is noted, so one load reports all the gaps.
  if (address == nullptr) missing.emplace_back(name);
  target = reinterpret_cast<F>(address);
}

}  // namespace

std::string moduleFileName(const std::string& name) {
#if defined(_WIN32)
  return name + ".dll";
#else
  return "lib" + name + ".so";
#endif
}

// Pointers copied from exports() must not be called after this, as their code may be unmapped.
Module::~Module() {
  if (handle_ != nullptr) closeLibrary(handle_);
}

bool Module::load(const std::string& nameOrPath) {
  // Either kind of slash marks a path on both platforms: "TELMOR32" becomes "libTELMOR32.so"
  // outside Windows, while "./x.so" is used as given.
  const bool isPath = nameOrPath.find_first_of("/\\") != std::string::npos;
  const std::string file = isPath ? nameOrPath : moduleFileName(nameOrPath);
  handle_ = openLibrary(file, false, error_);
  if (handle_ == nullptr) return false;
  Exports& e = exports_;
  std::vector<std::string>& m = missing_;
  resolve(handle_, "TELMOR_revision", e.revision, m);
  resolve(handle_, "TELMOR_open", e.open, m);
  resolve(handle_, "TELMOR_close", e.close, m);
  resolve(handle_, "TELMOR_numDevs", e.numDevs, m);
  resolve(handle_, "TELMOR_getDevs", e.getDevs, m);
  resolve(handle_, "TELMOR_getDevInfo", e.getDevInfo, m);
  resolve(handle_, "TELMOR_assertTrigger", e.assertTrigger, m);
  resolve(handle_, "TELMOR_out", e.out, m);
  resolve(handle_, "TELMOR_in", e.in, m);
  resolve(handle_, "TELMOR_moveOut", e.moveOut, m);
  resolve(handle_, "TELMOR_moveIn", e.moveIn, m);
  resolve(handle_, "TELMOR_mapAddress", e.mapAddress, m);
  resolve(handle_, "TELMOR_unmapAddress", e.unmapAddress, m);
  resolve(handle_, "TELMOR_poke", e.poke, m);
  resolve(handle_, "TELMOR_peek", e.peek, m);
  resolve(handle_, "TELMOR_memFree", e.memFree, m);
  resolve(handle_, "TELMOR_memAlloc", e.memAlloc, m);
  resolve(handle_, "TELMOR_moveVXI", e.moveVXI, m);
  resolve(handle_, "TELMOR_VxiCommandQuery", e.vxiCommandQuery, m);
  resolve(handle_, "TELMOR_mapTrigger", e.mapTrigger, m);
  resolve(handle_, "TELMOR_unmapTrigger", e.unmapTrigger, m);
  resolve(handle_, "TELMOR_assertUtilSignal", e.assertUtilSignal, m);
  resolve(handle_, "TELMOR_assertIntrSignal", e.assertIntrSignal, m);
  resolve(handle_, "TELMOR_getBackplaneInfo", e.getBackplaneInfo, m);
  file_ = file;
  // True means loaded, not complete: callers check missing() before they call through exports().
  return true;
}

bool Library::open(const std::string& path, bool global, std::string& error) {
  handle_ = openLibrary(path, global, error);
  return handle_ != nullptr;
}

// Null stands both for an unknown name and for a library that was not opened.
void* Library::symbol(const char* name) const {
  return handle_ != nullptr ? findSymbol(handle_, name) : nullptr;
}

std::string loadVisaLibrary(const std::string& path) {
  Library library;  // never unloaded
  std::string error;
  if (!library.open(path, true, error)) return error;
  std::string missing;
  // Collects all absent names before failing, so that one message lists them together; the library
  // stays loaded in that case too.
  for (const char* name : kVisaFunctionsUsed)
    if (library.symbol(name) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty()) return path + " is not a VISA library: it lacks " + missing + ", which the component calls";
  return {};
}

}  // namespace telmor::host

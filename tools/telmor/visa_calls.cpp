// Finding the VISA functions by name in the library that serves the process.
#include "visa_calls.h"

#include <type_traits>

#include "host/module.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace telmor::cli {
namespace {

// A function among the symbols that serve the whole process (Linux: the VISA library was
// loaded globally).
void* globalSymbol(const char* name) {
#if defined(_WIN32)
  (void)name;
  return nullptr;
#else
  return dlsym(RTLD_DEFAULT, name);
#endif
}

}  // namespace

std::string findVisaCalls(const std::string& library, VisaCalls& calls) {
#if defined(_WIN32)
  const std::string file = library.empty() ? std::string("visa32.dll") : library;
#else
  const std::string file = library;  // empty: the process's global symbols
#endif
  host::Library visa;  // already loaded: opening it again only finds it
  std::string error;
  if (!file.empty() && !visa.open(file, false, error)) return "cannot reach the VISA library: " + error;
  auto find = [&](auto& function, const char* name) {
    void* address = file.empty() ? globalSymbol(name) : visa.symbol(name);
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
    return address != nullptr;
  };
  const std::string where = file.empty() ? std::string("the VISA library") : file;
  if (!find(calls.openDefaultRM, "viOpenDefaultRM")) return where + " has no viOpenDefaultRM";
  if (!find(calls.open, "viOpen")) return where + " has no viOpen";
  if (!find(calls.close, "viClose")) return where + " has no viClose";
  if (!find(calls.write, "viWrite")) return where + " has no viWrite";
  if (!find(calls.read, "viRead")) return where + " has no viRead";
  if (!find(calls.readSTB, "viReadSTB")) return where + " has no viReadSTB";
  if (!find(calls.setAttribute, "viSetAttribute")) return where + " has no viSetAttribute";
  if (!find(calls.getAttribute, "viGetAttribute")) return where + " has no viGetAttribute";
  if (!find(calls.findRsrc, "viFindRsrc")) return where + " has no viFindRsrc";
  if (!find(calls.findNext, "viFindNext")) return where + " has no viFindNext";
  return {};
}

}  // namespace telmor::cli

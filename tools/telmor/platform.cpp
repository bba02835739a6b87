// The operating-system side of the program: executable folder, environment, libraries.
#include "platform.h"

#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace telmor::cli {

std::string executableFolder() {
  std::vector<char> path(4096);
#if defined(_WIN32)
  const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  std::string file(path.data(), n);
  const std::size_t slash = file.find_last_of("/\\");
#else
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return {};
  std::string file(path.data(), static_cast<std::size_t>(n));
  const std::size_t slash = file.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

const char* environment(const char* name) {
  return std::getenv(name);
}

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::string libraryFileName(const std::string& name) {
#if defined(_WIN32)
  return name + ".dll";
#else
  return "lib" + name + ".so";
#endif
}

bool Library::open(const std::string& path, bool global, std::string& error) {
#if defined(_WIN32)
  (void)global;
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr) error = path + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
#else
  handle_ = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : path + ": cannot be loaded";
  }
#endif
  return handle_ != nullptr;
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

}  // namespace telmor::cli

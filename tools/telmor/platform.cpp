// The operating-system side of the program: executable folder and environment.
#include "platform.h"

#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace telmor::cli {

// Finds the folder of the running executable by asking the system for its path and cutting off the
// last component, and wraps access to environment variables. Where Windows and POSIX differ, the
// form is chosen at compile time.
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
  // readlink() adds no terminator, so the string is built from the returned length.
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

}  // namespace telmor::cli

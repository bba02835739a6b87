// Locating this library at run time, promoting it to global scope, and its framework folder.
#include "vxi/library_place.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "visa/visa.h"

namespace visasim::detail {
namespace {

#if defined(_WIN32)
// Asks the system loader which file one of this library's own addresses came from and derives the
// other paths from the answer. promoteToGlobalScope reopens that file, and pointAtOwnFramework
// looks for a framework folder next to the library's. interpreterImagePath reads VXIPNPPATH afresh
// at each call, so it also sees a value that pointAtOwnFramework has set.
constexpr const char* kDefaultFramework = "c:/vxipnp";
#else
constexpr const char* kDefaultFramework = "/opt/vxipnp";
#endif
constexpr const char* kImageTail = "/winnt/bin/TELMOR.mem";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string libraryFile() {
#if defined(_WIN32)
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&libraryFile), &self))
    return "";
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  // A truncated path is reported as a length of MAX_PATH, so that case counts as unknown too.
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&viOpenDefaultRM), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
#endif
}

std::string libraryFolder() {
  const std::string file = libraryFile();
  if (file.empty()) return "";
  std::error_code error;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(file), error);
  // When the absolute path cannot be formed, the folder is taken from the name as the loader gave
  // it.
  return (error ? std::filesystem::path(file) : absolute).parent_path().string();
}

void promoteToGlobalScope() {
#if !defined(_WIN32)
  const std::string file = libraryFile();
  if (file.empty()) return;
  // RTLD_NOLOAD: no second copy, only the scope of the one already loaded changes.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  (void)handle;  // kept: the library stays loaded as long as the process
#endif
}

void pointAtOwnFramework() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!environment("VXIPNPPATH").empty()) return;
    const std::string folder = libraryFolder();
    if (folder.empty()) return;
    // A library in /opt/demo/lib leads to /opt/demo/vxipnp.
    const std::filesystem::path framework = std::filesystem::path(folder).parent_path() / "vxipnp";
    std::error_code error;
    // Without the image in it, the folder is not used and VXIPNPPATH stays unset.
    if (!std::filesystem::exists(framework.string() + kImageTail, error)) return;
    const std::string text = framework.generic_string();
#if defined(_WIN32)
    _putenv_s("VXIPNPPATH", text.c_str());
#else
    setenv("VXIPNPPATH", text.c_str(), 0);
#endif
  });
}

std::string interpreterImagePath() {
  std::string folder = environment("VXIPNPPATH");
  if (folder.empty()) folder = kDefaultFramework;
  // kImageTail starts with a slash, so "/opt/vxipnp/" loses its own first. back() is valid here
  // because an empty value was replaced by the default.
  if (folder.back() == '/' || folder.back() == '\\') folder.pop_back();
  return folder + kImageTail;
}

}  // namespace visasim::detail

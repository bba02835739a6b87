// The platform-family query behind the framework sub-folders.
#include "config/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace telmor::config {

bool platformIsNtFamily() {
#if defined(_WIN32)
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT;
#else
  return true;
#endif
}

}  // namespace telmor::config

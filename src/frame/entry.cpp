// The module entry point of the Windows build: loading and unloading do no work.
#if defined(_WIN32)
#include <windows.h>

namespace {
BOOL attachHook() { return TRUE; }
BOOL detachHook() { return TRUE; }
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reserved;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return attachHook();
    case DLL_PROCESS_DETACH:
      return detachHook();
    default:
      return TRUE;
  }
}
#endif

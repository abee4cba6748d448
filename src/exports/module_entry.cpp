// Module load and unload. The route texts are the only thing to release;
// unloading closes no link.
#include "link/ip_list.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // When the process is ending (reserved non-null) the system reclaims
  // everything; free only on a real unload.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) velnor::ReleaseIPListAtUnload();
  return TRUE;
}
#else
__attribute__((destructor)) static void ReleaseOnUnload() { velnor::ReleaseIPListAtUnload(); }
#endif

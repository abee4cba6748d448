/* A plug-in DLL that calls the library from its DllMain, as plug-ins of some
   hosts do: GetMacNo when it is loaded, StopComm when it is unloaded or the
   process ends. DllMain runs under the system's loader lock. */
#include <windows.h>

#include "velnor.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  int macNo = 0;
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) GetMacNo(&macNo);
  if (reason == DLL_PROCESS_DETACH) StopComm();
  return TRUE;
}

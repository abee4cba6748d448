/* VELNOR.dll loaded at run time, without the import library: LoadLibrary,
 * GetProcAddress cast to velnor.h's function-pointer types (which carry the
 * 32-bit DLL's __stdcall), every step and every call checked.
 *
 *   load_at_run_time [ADDRESS]
 *
 * Reads the version and blocks 0 to 3 of the network reader, machine number 1
 * on TCP port 5010 of ADDRESS (127.0.0.1 when not given). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "velnor.h"

#define READER 1

/* The functions this program calls, looked up by name. */
struct Velnor {
  VelnorAddIPListProc AddIPList;
  VelnorReadVersionProc ReadVersion;
  VelnorReadManyBlockProc ReadManyBlock;
  VelnorStopCommProc StopComm;
};

/* Any function: what GetProcAddress gives is cast to this first, the one
 * function type that converts to every other without a warning. */
typedef void (*AnyFunction)(void);

/* The address of an export, or NULL after saying why. */
static AnyFunction Find(HMODULE dll, const char *name) {
  AnyFunction found = (AnyFunction)GetProcAddress(dll, name);
  if (!found) fprintf(stderr, "VELNOR.dll has no function %s (error %lu)\n", name, GetLastError());
  return found;
}

static int Failed(const char *function, int result) {
  if (result == VELNOR_OK) return 0;
  fprintf(stderr, "%s (machine number %d): result %d: %s\n", function, READER, result,
          strcmp(function, "AddIPList") == 0 ? VelnorRouteText(result) : VelnorResultText(result));
  return 1;
}

int main(int argc, char **argv) {
  const char *address = argc > 1 ? argv[1] : "127.0.0.1";
  struct Velnor velnor;
  char version[128];
  unsigned char data[16];
  int failed, i;
  /* The DLL of this program's width: 193 (ERROR_BAD_EXE_FORMAT) means the
   * other one, 126 (ERROR_MOD_NOT_FOUND) none found. */
  HMODULE dll = LoadLibraryA("VELNOR.dll");
  if (!dll) {
    fprintf(stderr, "cannot load VELNOR.dll (error %lu)\n", GetLastError());
    return 1;
  }
  velnor.AddIPList = (VelnorAddIPListProc)Find(dll, "AddIPList");
  velnor.ReadVersion = (VelnorReadVersionProc)Find(dll, "ReadVersion");
  velnor.ReadManyBlock = (VelnorReadManyBlockProc)Find(dll, "ReadManyBlock");
  velnor.StopComm = (VelnorStopCommProc)Find(dll, "StopComm");
  if (!velnor.AddIPList || !velnor.ReadVersion || !velnor.ReadManyBlock || !velnor.StopComm) {
    FreeLibrary(dll);
    return 1;
  }
  failed = Failed("AddIPList", velnor.AddIPList(READER, address)) ||
           Failed("ReadVersion", velnor.ReadVersion(READER, version)) ||
           Failed("ReadManyBlock", velnor.ReadManyBlock(READER, 0, 4, data));
  if (!failed) {
    printf("%s, reader %d: %s\nblocks 0 to 3:", address, READER, version);
    for (i = 0; i < (int)sizeof data; i++) printf(" %02X", data[i]);
    printf("\n");
  }
  velnor.StopComm(); /* unloading closes no link */
  FreeLibrary(dll);
  return failed ? 1 : 0;
}

/* Prints the file version of the VELNOR.dll this program loaded, read the
 * way the bindings read it on Windows: the loaded module's path, then
 * GetFileVersionInfoW and VerQueryValueW of its fixed part. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "velnor.h"

int main(void) {
  wchar_t path[32768];
  HMODULE module;
  DWORD size;
  void* data;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT fixed_size = 0;

  StopComm(); /* the import that makes the program load VELNOR.dll; it changes nothing */
  module = GetModuleHandleW(L"VELNOR.dll");
  if (!module || !GetModuleFileNameW(module, path, sizeof path / sizeof path[0])) {
    printf("no module\n");
    return 1;
  }
  size = GetFileVersionInfoSizeW(path, NULL);
  data = size ? malloc(size) : NULL;
  if (!data || !GetFileVersionInfoW(path, 0, size, data) || !VerQueryValueW(data, L"\\", (void**)&fixed, &fixed_size) ||
      fixed_size < sizeof *fixed) {
    printf("no version resource\n");
    return 1;
  }
  printf("%lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
         (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
         (unsigned long)LOWORD(fixed->dwFileVersionLS));
  free(data);
  return 0;
}

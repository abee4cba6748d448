#include "core/version_info.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <link.h>
#include <stdlib.h>

#include <cstring>
#endif

namespace velnor_cli {

#ifdef _WIN32

LibraryFile LoadedLibrary() {
  LibraryFile file;
  char path[MAX_PATH] = {};
  const HMODULE module = GetModuleHandleA("VELNOR.dll");
  const DWORD length = module ? GetModuleFileNameA(module, path, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH) return file;
  file.path.assign(path, length);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return file;
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (GetFileVersionInfoA(path, 0, size, info.data()) &&
      VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size) && fixed != nullptr &&
      fixed_size >= sizeof *fixed) {
    file.version =
        std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
        std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
  }
  return file;
}

#else

LibraryFile LoadedLibrary() {
  LibraryFile file;
  // The loaded object whose file is libvelnor.so*, under whichever name the
  // loader found it; the real path ends in the full version.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        const char* slash = name ? std::strrchr(name, '/') : nullptr;
        const char* base = slash ? slash + 1 : name;
        if (base == nullptr || std::strncmp(base, "libvelnor.so", 12) != 0) return 0;
        char* real = realpath(name, nullptr);
        static_cast<LibraryFile*>(data)->path = real ? real : name;
        free(real);
        return 1;
      },
      &file);
  return file;
}

#endif

}  // namespace velnor_cli

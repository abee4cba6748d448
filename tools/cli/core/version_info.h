// Which library file the tool runs with. The library exports only the reader
// operations, so its version is not asked of it: on Windows it comes from the
// DLL's version resource, on Linux the file name carries it.
#ifndef VELNOR_CLI_CORE_VERSION_INFO_H
#define VELNOR_CLI_CORE_VERSION_INFO_H

#include <string>

namespace velnor_cli {

struct LibraryFile {
  std::string path;     // empty when it cannot be found
  std::string version;  // Windows: the file version "1.2.0.0"; empty elsewhere
};

LibraryFile LoadedLibrary();

}  // namespace velnor_cli

#endif  // VELNOR_CLI_CORE_VERSION_INFO_H

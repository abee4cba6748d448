#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "ports/serial_ports.h"

namespace velnor_cli {

namespace {

// "COM12" -> 12; 0 for other names.
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 6 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
  if (name.find_first_not_of("0123456789", 3) != std::string::npos) return 0;
  return std::atoi(name.c_str() + 3);
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts() {
  std::map<int, std::string> found;  // COM number -> where it was found
  // The system's list: one value per port, its data the COM name.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char name[256];
      BYTE data[256];
      DWORD name_size = sizeof name;
      DWORD data_size = sizeof data - 1;
      DWORD type = 0;
      if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
      if (type != REG_SZ) continue;
      data[data_size] = 0;
      const int number = ComNumber(reinterpret_cast<char*>(data));
      if (number > 0) found[number] = name;
    }
    RegCloseKey(key);
  }
  // Ports the registry lacks (some virtual ones) are still DOS devices.
  std::vector<char> names(65536);
  const DWORD size = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
  for (const char* name = names.data(); size > 0 && *name != '\0'; name += std::strlen(name) + 1) {
    const int number = ComNumber(name);
    if (number > 0 && found.count(number) == 0) found[number] = "DOS device";
  }
  std::vector<SerialPortEntry> ports;
  for (const auto& port : found) {
    ports.push_back({std::to_string(port.first), "COM" + std::to_string(port.first), port.second});
  }
  return ports;
}

}  // namespace velnor_cli

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "ports/serial_ports.h"

namespace velnor_cli {

namespace {

constexpr int kLastComNumber = 256;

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
  // Ports the registry lacks (virtual ones, Wine's dosdevices links) are
  // still DOS devices: asked by name, COM1 to COM256.
  char target[1024];
  for (int number = 1; number <= kLastComNumber; ++number) {
    const std::string name = "COM" + std::to_string(number);
    if (found.count(number) == 0 && QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) {
      found[number] = "DOS device " + std::string(target);
    }
  }
  std::vector<SerialPortEntry> ports;
  for (const auto& port : found) {
    ports.push_back({std::to_string(port.first), "COM" + std::to_string(port.first), port.second});
  }
  return ports;
}

}  // namespace velnor_cli

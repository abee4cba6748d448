#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "ports/serial_ports.h"

extern char** environ;

namespace velnor_cli {

namespace {

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts() {
  std::vector<SerialPortEntry> ports;
  // The variables first: they decide what a port number opens.
  std::map<int, std::string> configured;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const size_t equals = entry.find('=');
    if (entry.compare(0, 10, "VELNOR_COM") != 0 || equals == std::string::npos || equals == 10) continue;
    const std::string number = entry.substr(10, equals - 10);
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 3) continue;
    configured[std::stoi(number)] = entry.substr(equals + 1);
  }
  for (const auto& port : configured) {
    ports.push_back({std::to_string(port.first), port.second, "VELNOR_COM" + std::to_string(port.first)});
  }
  // Names under /dev/serial/by-id say what a USB adapter is.
  std::map<std::string, std::string> by_id;
  for (const std::string& name : Entries("/dev/serial/by-id")) {
    by_id[RealPath("/dev/serial/by-id/" + name)] = name;
  }
  for (const std::string& name : Entries("/sys/class/tty")) {
    const std::string sys = "/sys/class/tty/" + name;
    if (access((sys + "/device").c_str(), F_OK) != 0) continue;  // virtual terminals and ptys
    const std::string device = "/dev/" + name;
    std::string about = RealPath(sys + "/device/driver");
    about = about.empty() ? "serial" : about.substr(about.rfind('/') + 1);
    if (name.compare(0, 4, "ttyS") == 0) {
      // The legacy ports are listed whether or not a UART is there; type 0 is
      // none.
      const std::string type = ReadFirstLine(sys + "/type");
      if (type.empty() || type == "0") continue;
      const int number = std::atoi(name.c_str() + 4) + 1;
      if (configured.count(number) == 0) {
        ports.push_back({std::to_string(number), device, about + ", COM" + std::to_string(number)});
        continue;
      }
    }
    const auto id = by_id.find(device);
    ports.push_back({device, device, id != by_id.end() ? id->second : about});
  }
  return ports;
}

}  // namespace velnor_cli

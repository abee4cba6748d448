// wine_ports.cpp - dosdevices links to the serial endpoints' ptys.
#include "wine_ports.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace velnor {
namespace sim {

namespace {

namespace fs = std::filesystem;

// "VELNOR_COM3" -> "com3"; empty for other names.
std::string WinePortName(const std::string& variable) {
  const std::string prefix = "VELNOR_COM";
  if (variable.compare(0, prefix.size(), prefix) != 0 || variable.size() == prefix.size() ||
      variable.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return "";
  }
  return "com" + variable.substr(prefix.size());
}

}  // namespace

void WinePorts::Link(const std::vector<std::pair<std::string, std::string>>& exports) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) return;
  bool anyPort = false;
  for (const auto& e : exports) anyPort = anyPort || !WinePortName(e.first).empty();
  if (!anyPort) return;
  const fs::path dir = fs::path(prefix) / "dosdevices";
  std::error_code code;
  if (!fs::is_directory(dir, code)) {
    // Making dosdevices here would stop Wine from setting up its drive links,
    // so a prefix must exist already.
    std::fprintf(stderr, "velnor-sim: %s missing; make the prefix first (wine64 wineboot -i), COM ports not linked\n",
                 dir.string().c_str());
    return;
  }
  for (const auto& e : exports) {
    const std::string port = WinePortName(e.first);
    if (port.empty()) continue;
    const fs::path path = dir / port;
    fs::remove(path, code);
    fs::create_symlink(e.second, path, code);
    if (code) {
      std::fprintf(stderr, "velnor-sim: cannot link %s: %s\n", path.string().c_str(), code.message().c_str());
      continue;
    }
    links_.push_back(PortLink{path.string(), e.second});
  }
}

void WinePorts::Unlink() {
  for (const PortLink& link : links_) {
    std::error_code code;
    if (fs::read_symlink(link.path, code) == link.target && !code) fs::remove(link.path, code);
  }
  links_.clear();
}

}  // namespace sim
}  // namespace velnor

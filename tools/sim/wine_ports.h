// wine_ports.h - COM ports for a Windows program under Wine: with WINEPREFIX
// set, $WINEPREFIX/dosdevices/comN links to the pty of serial endpoint comN
// while the command run with --exec runs, so that the program opens that pty
// as COMn.
#ifndef VELNOR_SIM_WINE_PORTS_H
#define VELNOR_SIM_WINE_PORTS_H

#include <string>
#include <utility>
#include <vector>

namespace velnor {
namespace sim {

class WinePorts {
 public:
  WinePorts() = default;
  ~WinePorts() { Unlink(); }
  WinePorts(const WinePorts&) = delete;
  WinePorts& operator=(const WinePorts&) = delete;

  // Links a port for each VELNOR_COMn entry of `exports`; what cannot be
  // linked is said on stderr and left.
  void Link(const std::vector<std::pair<std::string, std::string>>& exports);
  // Removes the links again, unless something else has replaced them.
  void Unlink();

 private:
  struct PortLink {
    std::string path;
    std::string target;
  };
  std::vector<PortLink> links_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_WINE_PORTS_H

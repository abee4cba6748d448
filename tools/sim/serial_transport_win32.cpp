// serial_transport_win32.cpp - serial endpoints need pseudo-terminals, which
// Windows does not have.
#include "serial_transport.h"

namespace velnor {
namespace sim {

std::unique_ptr<Endpoint> OpenSerialEndpoint(const std::string&, std::string* error) {
  *error =
      "serial readers are a Linux feature (they sit behind pseudo-terminals, which Windows "
      "lacks); velnor-sim.exe serves network readers: --tcp 127.0.0.1 and the route "
      "AddIPList(MAC, \"127.0.0.1\"), or the USB stand-in SiUSBXp.dll";
  return nullptr;
}

}  // namespace sim
}  // namespace velnor

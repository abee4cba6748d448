// velnor ports: the serial ports, and the --port that names each.
#include <algorithm>

#include "commands/command_table.h"
#include "ports/serial_ports.h"

namespace velnor_cli {

Step PortsCommand(Context&) {
  return {{}, [](Context& context) {
            Output& out = context.out();
            const std::vector<SerialPortEntry> ports = ListSerialPorts();
            for (const SerialPortEntry& port : ports) {
              std::string option = "--port " + port.port;
              option.resize(std::max<size_t>(option.size(), 22), ' ');
              std::string device = port.device;
              device.resize(std::max<size_t>(device.size(), 16), ' ');
              out.Success("ports", Json{{"port", port.port}, {"device", port.device}, {"about", port.about}},
                          option + "  " + device + "  " + port.about + "\n");
            }
            if (ports.empty()) out.Message("velnor: no serial ports found");
            return 0;
          }};
}

}  // namespace velnor_cli

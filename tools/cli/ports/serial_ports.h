// serial_ports.h - the serial ports this computer has, with the --port that
// names each: on Windows the system's list of COM ports, on Linux the serial
// devices with hardware behind them, USB serial adapters and the
// VELNOR_COM<n> variables.
#ifndef VELNOR_CLI_PORTS_SERIAL_PORTS_H
#define VELNOR_CLI_PORTS_SERIAL_PORTS_H

#include <string>
#include <vector>

namespace velnor_cli {

struct SerialPortEntry {
  std::string port;    // what --port takes: "3", "/dev/ttyUSB0"
  std::string device;  // "COM3", "/dev/ttyS2"
  std::string about;   // where it was found, what it is
};

std::vector<SerialPortEntry> ListSerialPorts();

}  // namespace velnor_cli

#endif  // VELNOR_CLI_PORTS_SERIAL_PORTS_H

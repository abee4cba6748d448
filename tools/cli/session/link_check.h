// Why a link could not be opened. OpenComm only says "1"; after it fails the
// tool looks at the port or the vendor library itself, the way the library
// uses them, and puts the system's reason into words for the technician.
#ifndef VELNOR_CLI_SESSION_LINK_CHECK_H
#define VELNOR_CLI_SESSION_LINK_CHECK_H

#include <string>

namespace velnor_cli {

struct LinkProblem {
  std::string device;  // what was tried: "/dev/ttyS2", "COM3", "libSiUSBXp.so"
  std::string reason;  // one word for scripts: permission, busy, missing, not-a-tty, no-device, other
  std::string words;   // the whole sentence: "cannot open serial port 3 (/dev/ttyS2): ..."
};

// Serial port `port` (1..999): on Linux the device named by VELNOR_COM<port>,
// else /dev/ttyS<port-1>; on Windows \\.\COM<port>. `device`, when given, is
// the device path the port was named by on the command line.
LinkProblem CheckSerialPort(int port, const std::string& device = "");

#ifndef _WIN32
// The device the library opens for serial port `port`.
std::string SerialDevicePath(int port);
#endif

// The USB link: can the vendor library be loaded from where the library
// looks for it? If it can, no reader answered.
LinkProblem CheckUsb();

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SESSION_LINK_CHECK_H

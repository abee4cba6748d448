// serial_port.h - the serial line a simulated reader answers on, as the
// operating system gives it. On Linux it is a new pseudo-terminal whose slave
// side the host opens (serial_port_posix.cpp); on Windows an existing COM
// port, one end of a null-modem pair whose other end the host opens
// (serial_port_win32.cpp). The reader on top of it is serial_transport.cpp.
#ifndef VELNOR_SIM_SERIAL_PORT_H
#define VELNOR_SIM_SERIAL_PORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim_platform.h"

namespace velnor {
namespace sim {

// A COM port cannot be waited on together with sockets, so a port without a
// descriptor to wait on is looked at this often instead.
constexpr int64_t kUnwaitablePortPollMs = 5;

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // The device the host opens to reach the reader (the pty's slave path);
  // empty where the host opens the other end of a pair, which this end
  // cannot name.
  virtual std::string HostDevice() const = 0;
  // What the event loop waits on for input and for room to write, or
  // kNoDescriptor when the port is to be looked at every
  // kUnwaitablePortPollMs.
  virtual Descriptor WaitDescriptor() const = 0;
  // Reads what is waiting, at most len bytes: the count, kWouldBlock when
  // nothing is, or kFailed.
  virtual long ReadSome(uint8_t* into, size_t len) = 0;
  // Hands over what the port takes now: the count, kWouldBlock or kFailed.
  virtual long WriteSome(const uint8_t* data, size_t len) = 0;
  // Whether bytes handed over are still on their way out of this end.
  virtual bool Sending() = 0;
  // The count of bytes waiting at the host's end, or -1 where this end
  // cannot see it.
  virtual int HostWaitingCount() = 0;
};

// The port of the serial endpoint NAME: on Linux a new pty, raw from the
// start (NAME only names the endpoint); on Windows the COM port NAME, set to
// 19200 baud, 8 data bits, no parity, one stop bit. nullptr with *error when
// it cannot be had.
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, std::string* error);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SERIAL_PORT_H

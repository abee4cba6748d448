// serial_transport.h - a reader on a serial line: on Linux behind a new
// pseudo-terminal whose slave side the host opens, on Windows on a COM port
// whose partner in a null-modem pair the host opens (serial_line.h).
#ifndef VELNOR_SIM_SERIAL_TRANSPORT_H
#define VELNOR_SIM_SERIAL_TRANSPORT_H

#include <asio.hpp>
#include <memory>
#include <string>

#include "endpoint.h"

namespace velnor {
namespace sim {

// A reader named NAME on the control port (com3; on Windows the COM port it
// answers on). On Linux its Exports() give VELNOR_<NAME> = the pty's slave
// path. nullptr with *error when the port cannot be had.
std::unique_ptr<Endpoint> OpenSerialEndpoint(asio::io_context& io, const std::string& name, std::string* error);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SERIAL_TRANSPORT_H

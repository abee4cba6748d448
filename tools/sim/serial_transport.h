// serial_transport.h - a reader behind a pseudo-terminal: the host opens the
// pty's slave side as its serial port. Linux only; the Windows program has
// no pseudo-terminals and refuses serial endpoints.
#ifndef VELNOR_SIM_SERIAL_TRANSPORT_H
#define VELNOR_SIM_SERIAL_TRANSPORT_H

#include <memory>
#include <string>

#include "sim_io.h"

namespace velnor {
namespace sim {

// A reader on a new pty, named NAME (like com3) on the control port. Its Exports() give VELNOR_<NAME> = the pty's slave
// path. nullptr with *error when the pty cannot be made, or on Windows.
std::unique_ptr<Endpoint> OpenSerialEndpoint(const std::string& name, std::string* error);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SERIAL_TRANSPORT_H

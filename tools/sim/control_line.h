// control_line.h - one line of the control port against the simulator's
// readers: help, ping and list, "output" (what the host saw of a serial
// reader's output), and every other verb for one reader
// (control_commands.h).
#ifndef VELNOR_SIM_CONTROL_LINE_H
#define VELNOR_SIM_CONTROL_LINE_H

#include <memory>
#include <string>
#include <vector>

#include "endpoint.h"

namespace velnor {
namespace sim {

// The reply line to `line`, without its newline: "ok ..." or "err ...".
std::string RunControlLine(const std::vector<std::unique_ptr<Endpoint>>& endpoints, const std::string& line);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_LINE_H

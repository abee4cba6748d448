// control_client.h - velnor-sim ctl: the control port's client, so that a
// shell needs neither socat nor nc. Each command goes out as one line and its
// reply line is printed.
#ifndef VELNOR_SIM_CONTROL_CLIENT_H
#define VELNOR_SIM_CONTROL_CLIENT_H

#include <string>
#include <vector>

namespace velnor {
namespace sim {

// `args` are what follows "ctl": [--control ADDR:PORT] [COMMAND...], the
// port from VELNOR_SIM_CONTROL unless given. With a command, sends its words
// as one line; without, each line of standard input. Exit status: 0 when
// every reply is "ok ...", 1 when one is "err ...", 2 when the port cannot
// be reached or does not answer.
int RunControlClient(std::vector<std::string> args);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_CLIENT_H

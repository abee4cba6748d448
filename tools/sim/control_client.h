// control_client.h - velnor-sim ctl: the control port's client, so that a
// shell needs neither socat nor nc. Each command goes out as one line and its
// reply line is printed.
#ifndef VELNOR_SIM_CONTROL_CLIENT_H
#define VELNOR_SIM_CONTROL_CLIENT_H

#include <string>
#include <vector>

namespace velnor {
namespace sim {

// `address` is ADDR:PORT (from --control or VELNOR_SIM_CONTROL). With
// `words`, sends them as one command; without, each line of standard input.
// Exit status: 0 when every reply is "ok ...", 1 when one is "err ...", 2
// when the port cannot be reached or does not answer.
int RunControlClient(const std::string& address, const std::vector<std::string>& words);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_CLIENT_H

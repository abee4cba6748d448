// simulator.h - what one velnor-sim serves: the readers and held ports its
// options name, opened and set up, with the control port that steers them,
// and what it tells the world of them (the banner, the environment of the
// command it runs).
#ifndef VELNOR_SIM_SIMULATOR_H
#define VELNOR_SIM_SIMULATOR_H

#include <asio.hpp>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "control_server.h"
#include "endpoint.h"
#include "options.h"
#include "tcp_transport.h"

namespace velnor {
namespace sim {

using tools::Environment;

class Simulator {
 public:
  explicit Simulator(asio::io_context& io) : io_(io) {}

  // Opens the endpoints, held ports and control port of `options`. The exit
  // status: 2 for a usage error, 1 when something cannot be opened, 0 when
  // all is open; *error says why.
  int Open(const Options& options, std::string* error);

  // What a host program needs to find the readers: the control address,
  // where each serial reader is, the network readers' addresses and those
  // of the held ports.
  Environment Exports() const;
  // The lines that describe the readers and ports, then `exports` as the
  // platform's shell sets them, then "ready".
  std::string Banner(const Environment& exports, bool exec) const;

 private:
  int OpenEndpoint(const EndpointArg& arg, std::string* error);
  template <typename Port>
  int OpenHeldPorts(const char* option, const std::vector<std::string>& texts,
                    std::vector<std::unique_ptr<HeldPort>>* out, std::string* error);

  asio::io_context& io_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::vector<std::string> tcpAddresses_;  // of the network readers, in order
  std::vector<std::unique_ptr<HeldPort>> refusing_;
  std::vector<std::unique_ptr<HeldPort>> unanswered_;
  std::unique_ptr<ControlServer> control_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SIMULATOR_H

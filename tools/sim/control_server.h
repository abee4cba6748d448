// control_server.h - line-based TCP control port of the simulator. The
// protocol itself is in README.md; what one client's lines get is in
// control_session.h.
#ifndef VELNOR_SIM_CONTROL_SERVER_H
#define VELNOR_SIM_CONTROL_SERVER_H

#include <asio.hpp>
#include <string>

#include "control_session.h"

namespace velnor {
namespace sim {

class ControlServer {
 public:
  ControlServer(asio::io_context& io, ControlSession::Handler handler) : acceptor_(io), handler_(std::move(handler)) {}

  // "ADDR:PORT", ADDR in 127.0.0.0/8; port 0 picks a free one. Takes
  // clients from then on.
  bool Open(const std::string& hostPort, std::string* error);
  std::string address() const;  // ADDR:PORT actually bound

 private:
  void Accept();

  asio::ip::tcp::acceptor acceptor_;
  ControlSession::Handler handler_;
  std::string host_;
  int port_ = 0;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_SERVER_H

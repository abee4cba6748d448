// control_server.h - line-based TCP control port of the simulator (Linux
// only). The protocol itself is in README.md.
#ifndef VELNOR_SIM_CONTROL_SERVER_H
#define VELNOR_SIM_CONTROL_SERVER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim_io.h"

namespace velnor {
namespace sim {

class ControlServer : public Pollable {
 public:
  // Turns one command line into one reply line (both without newline).
  using Handler = std::function<std::string(const std::string&)>;

  explicit ControlServer(Handler handler) : handler_(std::move(handler)) {}
  ~ControlServer() override;

  // "ADDR:PORT"; port 0 picks a free one.
  bool Open(const std::string& hostPort, std::string* error);
  std::string address() const;  // ADDR:PORT actually bound

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short revents, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override { return -1; }

 private:
  struct Client {
    uint64_t id = 0;
    int fd = -1;
    std::string in;
    std::string out;
  };
  void Serve(Client& c);
  void Flush(Client& c);

  Handler handler_;
  int listen_ = -1;
  std::string host_;
  int port_ = 0;
  uint64_t nextId_ = 1;
  std::vector<std::unique_ptr<Client>> clients_;
};

// Splits "ADDR:PORT"; false when malformed.
bool SplitHostPort(const std::string& text, std::string* host, int* port);

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_SERVER_H

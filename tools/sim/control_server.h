// control_server.h - line-based TCP control port of the simulator. The
// protocol itself is in README.md; what one client's lines get is in
// control_session.h.
#ifndef VELNOR_SIM_CONTROL_SERVER_H
#define VELNOR_SIM_CONTROL_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include "control_session.h"
#include "sim_io.h"

namespace velnor {
namespace sim {

class ControlServer : public Pollable {
 public:
  explicit ControlServer(ControlSession::Handler handler) : handler_(std::move(handler)) {}
  ~ControlServer() override;

  // "ADDR:PORT"; port 0 picks a free one.
  bool Open(const std::string& hostPort, std::string* error);
  std::string address() const;  // ADDR:PORT actually bound

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short got, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override { return -1; }

 private:
  struct Client {
    Client(uint64_t id, Descriptor socket, const ControlSession::Handler& handler)
        : id(id), socket(socket), session(handler) {}
    uint64_t id;
    Descriptor socket;
    ControlSession session;
    bool inputEnded = false;  // closed once its replies are all sent
  };
  void Read(Client& c);
  void Flush(Client& c);
  void Drop(Client& c);

  ControlSession::Handler handler_;
  Descriptor listen_ = kNoDescriptor;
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

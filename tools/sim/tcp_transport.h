// tcp_transport.h - a reader behind a TCP port on a loopback address. Every
// exchange is its own connection, as the host makes them.
#ifndef VELNOR_SIM_TCP_TRANSPORT_H
#define VELNOR_SIM_TCP_TRANSPORT_H

#include <memory>
#include <string>
#include <vector>

#include "sim_io.h"

namespace velnor {
namespace sim {

constexpr int kReaderPort = 5010;

class TcpEndpoint : public Endpoint {
 public:
  TcpEndpoint(std::string address, int port) : address_(std::move(address)), port_(port) {}
  ~TcpEndpoint() override;

  // Listens on the address, which must be in 127.0.0.0/8, or on a free one
  // for "auto" (the address then says which).
  bool Open(std::string* error);
  size_t open_connections() const { return conns_.size(); }
  const std::string& address() const { return address_; }
  int port() const { return port_; }

  std::string Name() const override { return address_ + ":" + std::to_string(port_); }
  bool Matches(const std::string& name) const override;
  std::string Describe() const override;

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short got, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override;

 private:
  enum class State { kReading, kReplying, kDraining, kHolding };
  struct Conn {
    uint64_t id = 0;
    Descriptor socket = kNoDescriptor;
    State state = State::kReading;
    RequestFramer framer;
    Outbox out;
    int64_t deadline = 0;
  };

  void AcceptAll(int64_t now);
  void ReadConn(Conn& c, int64_t now);
  // Writes what the connection takes of its reply; false when it failed.
  bool Pump(Conn& c, int64_t now);
  void Finish(Conn& c, bool reset);

  std::string address_;
  int port_;
  Descriptor listen_ = kNoDescriptor;
  uint64_t nextId_ = 1;  // token 0 is the listening socket
  std::vector<std::unique_ptr<Conn>> conns_;
};

// A loopback address and port held for tests of readers that cannot be
// reached; what a host meets there depends on the kind below. No other
// program can listen there while the simulator runs.
class HeldPort {
 public:
  HeldPort(std::string address, int port) : address_(std::move(address)), port_(port) {}
  virtual ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // Takes the port on the address, or on a free address for "auto".
  virtual bool Open(std::string* error) = 0;
  const std::string& address() const { return address_; }
  int port() const { return port_; }

 protected:
  std::string address_;
  int port_;
  std::vector<Descriptor> sockets_;  // closed with it
};

// The port is held without listening: connections there are refused, as by
// a host where no reader runs.
class RefusingPort : public HeldPort {
 public:
  using HeldPort::HeldPort;
  bool Open(std::string* error) override;
};

// Connection attempts get no answer at all, as where a reader is off or the
// address is wrong: the port listens with the smallest backlog, which one
// connection of the simulator's own fills and that is never accepted, so the
// system drops every later attempt unanswered and the host's connect times
// out. Linux only: Windows refuses a connection when the backlog is full.
class UnansweredPort : public HeldPort {
 public:
  using HeldPort::HeldPort;
  bool Open(std::string* error) override;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_TCP_TRANSPORT_H

// tcp_transport.h - a reader behind a TCP port on a loopback address. Every
// exchange is its own connection, as the host makes them.
#ifndef VELNOR_SIM_TCP_TRANSPORT_H
#define VELNOR_SIM_TCP_TRANSPORT_H

#include <asio.hpp>
#include <string>
#include <vector>

#include "endpoint.h"

namespace velnor {
namespace sim {

constexpr int kReaderPort = 5010;

class TcpEndpoint : public Endpoint {
 public:
  TcpEndpoint(asio::io_context& io, std::string address, int port)
      : io_(io), acceptor_(io), address_(std::move(address)), port_(port) {}

  // Listens on the address, which must be in 127.0.0.0/8, or on a free one
  // for "auto" (the address then says which), and takes connections.
  bool Open(std::string* error);
  const std::string& address() const { return address_; }
  int port() const { return port_; }

  std::string Name() const override { return address_ + ":" + std::to_string(port_); }
  bool Matches(const std::string& name) const override;
  std::string Describe() const override;

 private:
  void Accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string address_;
  int port_;
};

// A loopback address and port held for tests of readers that cannot be
// reached; what a host meets there depends on the kind below. No other
// program can listen there while the simulator runs.
class HeldPort {
 public:
  HeldPort(std::string address, int port) : address_(std::move(address)), port_(port) {}
  virtual ~HeldPort() = default;
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // Takes the port on the address, or on a free address for "auto".
  virtual bool Open(std::string* error) = 0;
  const std::string& address() const { return address_; }
  int port() const { return port_; }

 protected:
  std::string address_;
  int port_;
};

// The port is held without listening: connections there are refused, as by
// a host where no reader runs.
class RefusingPort : public HeldPort {
 public:
  RefusingPort(asio::io_context& io, std::string address, int port) : HeldPort(std::move(address), port), socket_(io) {}
  bool Open(std::string* error) override;

 private:
  asio::ip::tcp::socket socket_;
};

// Connection attempts get no answer at all, as where a reader is off or the
// address is wrong: the port listens with the smallest backlog, which one
// connection of the simulator's own fills and that is never accepted, so the
// system drops every later attempt unanswered and the host's connect times
// out. Linux only: Windows refuses a connection when the backlog is full.
class UnansweredPort : public HeldPort {
 public:
  UnansweredPort(asio::io_context& io, std::string address, int port)
      : HeldPort(std::move(address), port), listener_(io), filler_(io) {}
  bool Open(std::string* error) override;

 private:
  asio::ip::tcp::acceptor listener_;
  asio::ip::tcp::socket filler_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_TCP_TRANSPORT_H

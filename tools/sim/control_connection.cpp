// The control protocol's client side, on Asio: each step runs the
// connection's own loop until it is done or the time-out has passed.
#include "control_connection.h"

#include <asio.hpp>
#include <chrono>
#include <cstdlib>

#include "tcp_ports.h"

namespace velnor {
namespace sim {

namespace {

// A reply line may be this long at most (a busy reader's log is far less);
// a longer one is taken for a port that is not the simulator's.
constexpr size_t kMaxReplyLine = 64 * 1024 * 1024;

}  // namespace

struct ControlConnection::Socket {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};

  // Runs the loop until `done` or `timeoutMs` have passed; false on time-out,
  // with the operation under way given up.
  bool Run(const bool& done, int timeoutMs) {
    io.restart();
    io.run_for(std::chrono::milliseconds(timeoutMs));
    if (done) return true;
    asio::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();  // the given-up operation's handler
    return false;
  }
};

ControlConnection::ControlConnection() = default;

ControlConnection::~ControlConnection() = default;

bool ControlConnection::Connected() const { return socket_ != nullptr && socket_->socket.is_open(); }

void ControlConnection::Close() {
  socket_.reset();
  pending_.clear();
}

bool ControlConnection::FromEnvironment(ControlConnection& control) {
  const char* value = std::getenv("VELNOR_SIM_CONTROL");
  return value && *value && control.Connect(value);
}

bool ControlConnection::Connect(const std::string& hostPort, std::string* error) {
  Close();
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  std::string host;
  int port = 0;
  if (!tools::SplitHostPort(hostPort, &host, &port) || port == 0) {
    why = "the control address must be ADDR:PORT, not '" + hostPort + "'";
    return false;
  }
  asio::error_code code;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(host, code);
  if (code) {
    why = "'" + host + "' is not an IPv4 address";
    return false;
  }
  auto socket = std::make_unique<Socket>();
  bool done = false;
  socket->socket.async_connect({address, static_cast<unsigned short>(port)}, [&](const asio::error_code& e) {
    code = e;
    done = true;
  });
  if (!socket->Run(done, timeoutMs_)) {
    why = "no answer from " + hostPort;
    return false;
  }
  if (code) {
    why = "cannot connect to " + hostPort + ": " + code.message();
    return false;
  }
  socket->socket.set_option(asio::ip::tcp::no_delay(true), code);
  socket_ = std::move(socket);
  return true;
}

bool ControlConnection::ReadLine(std::string* line) {
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (pending_.size() > kMaxReplyLine) return false;
    char buffer[4096];
    bool done = false;
    asio::error_code code;
    size_t got = 0;
    socket_->socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, size_t n) {
      code = e;
      got = n;
      done = true;
    });
    if (!socket_->Run(done, timeoutMs_) || code) return false;
    pending_.append(buffer, got);
  }
}

bool ControlConnection::Ask(const std::string& line, std::string* reply) {
  if (!Connected()) return false;
  asio::error_code code;
  asio::write(socket_->socket, asio::buffer(line + "\n"), code);
  if (code || !ReadLine(reply)) {
    Close();
    return false;
  }
  return true;
}

std::string ControlConnection::Command(const std::string& line) {
  if (!Connected()) return "err io not connected";
  std::string reply;
  return Ask(line, &reply) ? reply : "err io no reply";
}

bool ControlConnection::Ok(const std::string& line) {
  std::string reply = Command(line);
  return reply == "ok" || reply.compare(0, 3, "ok ") == 0;
}

bool ControlConnection::Query(const std::string& line, std::string* value) {
  std::string reply = Command(line);
  if (reply == "ok") {
    value->clear();
    return true;
  }
  if (reply.compare(0, 3, "ok ") != 0) return false;
  *value = reply.substr(3);
  return true;
}

}  // namespace sim
}  // namespace velnor

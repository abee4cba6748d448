// control_server.cpp - accepts control clients and answers their lines.
#include "control_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "tcp_ports.h"

namespace velnor {
namespace sim {

namespace {

using Tcp = asio::ip::tcp;

constexpr int kListenBacklog = 8;
constexpr size_t kWriteChunk = 64 * 1024;

// One client: its lines answered in order, its replies sent as it reads
// them. Once it has shut down its sending side, the replies still due go
// out before the connection closes.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Tcp::socket socket, const ControlSession::Handler& handler) : socket_(std::move(socket)), session_(handler) {}

  void Read() {
    // A read takes at most a buffer, so a client that pipes in megabytes of
    // commands takes its turn with the readers.
    socket_.async_read_some(asio::buffer(buffer_),
                            [this, self = shared_from_this()](const asio::error_code& error, size_t n) {
                              if (!socket_.is_open()) return;
                              if (error == asio::error::eof) {
                                // The lines before it have run, and their
                                // replies still go out.
                                inputEnded_ = true;
                                Flush();
                                return;
                              }
                              if (error) {
                                Drop();
                                return;
                              }
                              if (!session_.Receive(buffer_.data(), n)) {
                                std::fputs(("velnor-sim: control client dropped: it sends commands but leaves " +
                                            std::to_string(session_.PendingSize()) + " bytes of replies unread\n")
                                               .c_str(),
                                           stderr);
                                std::fflush(stderr);  // the Windows runtime buffers stderr that goes to a file
                                Drop();
                                return;
                              }
                              Flush();
                              Read();
                            });
  }

 private:
  // Sends the replies waiting, one write at a time. A write takes a copy of
  // their start: replies that come meanwhile may move them.
  void Flush() {
    if (!writing_.empty() || !socket_.is_open()) return;
    if (session_.PendingSize() == 0) {
      if (inputEnded_) Drop();
      return;
    }
    writing_.assign(session_.Pending(), std::min(session_.PendingSize(), kWriteChunk));
    socket_.async_write_some(asio::buffer(writing_),
                             [this, self = shared_from_this()](const asio::error_code& error, size_t n) {
                               writing_.clear();
                               if (error) {
                                 Drop();
                                 return;
                               }
                               session_.Sent(n);
                               Flush();
                             });
  }

  void Drop() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  Tcp::socket socket_;
  ControlSession session_;
  std::array<char, 4096> buffer_{};
  std::string writing_;      // the write under way
  bool inputEnded_ = false;  // closed once its replies are all sent
};

}  // namespace

bool ControlServer::Open(const std::string& hostPort, std::string* error) {
  if (!tools::SplitHostPort(hostPort, &host_, &port_)) {
    *error = "bad control address " + hostPort + " (want ADDR:PORT)";
    return false;
  }
  if (!tools::CheckLoopback(host_, error) || !tools::Listen(acceptor_, host_, &port_, kListenBacklog, error)) {
    *error = "control port: " + *error;
    return false;
  }
  Accept();
  return true;
}

std::string ControlServer::address() const { return host_ + ":" + std::to_string(port_); }

void ControlServer::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, Tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      tools::PrepareConnection(socket);
      std::make_shared<Client>(std::move(socket), handler_)->Read();
    }
    Accept();
  });
}

}  // namespace sim
}  // namespace velnor

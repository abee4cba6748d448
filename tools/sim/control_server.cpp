// control_server.cpp - accepts control clients and answers their lines.
#include "control_server.h"

#include <algorithm>
#include <cstdio>

namespace velnor {
namespace sim {

namespace {
constexpr int kListenBacklog = 8;
// Read from one client per loop round, so a client that pipes in megabytes
// of commands does not hold up the readers.
constexpr size_t kReadPerRound = 64 * 1024;
}  // namespace

bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  int value = std::stoi(digits);
  if (value > 65535) return false;
  *host = text.substr(0, colon);
  *port = value;
  return true;
}

ControlServer::~ControlServer() {
  for (auto& c : clients_) {
    if (c->socket != kNoDescriptor) CloseSocket(c->socket);
  }
  if (listen_ != kNoDescriptor) CloseSocket(listen_);
}

bool ControlServer::Open(const std::string& hostPort, std::string* error) {
  if (!SplitHostPort(hostPort, &host_, &port_)) {
    *error = "bad control address " + hostPort + " (want ADDR:PORT)";
    return false;
  }
  listen_ = ListenOnLoopback(host_, &port_, kListenBacklog, error);
  if (listen_ == kNoDescriptor) *error = "control port: " + *error;
  return listen_ != kNoDescriptor;
}

std::string ControlServer::address() const { return host_ + ":" + std::to_string(port_); }

void ControlServer::Collect(PollSet& set, int64_t) {
  if (listen_ != kNoDescriptor) set.Add(this, 0, listen_, kReadable);
  for (auto& c : clients_) {
    const short read = c->inputEnded ? 0 : kReadable;
    set.Add(this, c->id, c->socket, static_cast<short>(read | (c->session.PendingSize() > 0 ? kWritable : 0)));
  }
}

void ControlServer::Drop(Client& c) {
  if (c.socket == kNoDescriptor) return;
  CloseSocket(c.socket);
  c.socket = kNoDescriptor;
}

void ControlServer::Flush(Client& c) {
  while (c.socket != kNoDescriptor && c.session.PendingSize() > 0) {
    long n = SendSome(c.socket, c.session.Pending(), c.session.PendingSize());
    if (n == kWouldBlock) return;
    if (n <= 0) {
      Drop(c);
      return;
    }
    c.session.Sent(static_cast<size_t>(n));
  }
  if (c.inputEnded && c.session.PendingSize() == 0) Drop(c);
}

void ControlServer::Read(Client& c) {
  char buf[4096];
  for (size_t taken = 0; taken < kReadPerRound;) {
    long n = ReceiveSome(c.socket, buf, sizeof buf);
    if (n == kWouldBlock) return;
    if (n == 0) {
      // The client shut down its sending side: the lines before that have
      // run, and their replies still go out before the connection closes.
      c.inputEnded = true;
      Flush(c);
      return;
    }
    if (n < 0) {
      Drop(c);
      return;
    }
    taken += static_cast<size_t>(n);
    if (!c.session.Receive(buf, static_cast<size_t>(n))) {
      std::fputs(("velnor-sim: control client dropped: it sends commands but leaves " +
                  std::to_string(c.session.PendingSize()) + " bytes of replies unread\n")
                     .c_str(),
                 stderr);
      std::fflush(stderr);  // the Windows runtime buffers stderr that goes to a file
      Drop(c);
      return;
    }
    Flush(c);
    if (c.socket == kNoDescriptor) return;
  }
}

void ControlServer::OnEvent(uint64_t token, short got, int64_t) {
  if (token == 0) {
    for (Descriptor s; (s = AcceptConnection(listen_)) != kNoDescriptor;) {
      clients_.push_back(std::make_unique<Client>(nextId_++, s, handler_));
    }
    return;
  }
  for (auto& c : clients_) {
    if (c->id != token || c->socket == kNoDescriptor) continue;
    if (got & kWritable) Flush(*c);
    if (c->socket == kNoDescriptor) break;
    if (!c->inputEnded) {
      if (got & (kReadable | kBroken)) Read(*c);
    } else if (got & kBroken) {
      Flush(*c);  // only its replies are left; a send shows whether it is gone
    }
    break;
  }
}

void ControlServer::OnTick(int64_t) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const std::unique_ptr<Client>& c) { return c->socket == kNoDescriptor; }),
                 clients_.end());
}

}  // namespace sim
}  // namespace velnor

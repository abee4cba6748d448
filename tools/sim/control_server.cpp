// control_server.cpp - accepts control clients and answers their lines.
#include "control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velnor {
namespace sim {

namespace {
constexpr size_t kMaxLine = 64 * 1024;
}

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
    if (c->fd >= 0) close(c->fd);
  }
  if (listen_ >= 0) close(listen_);
}

bool ControlServer::Open(const std::string& hostPort, std::string* error) {
  if (!SplitHostPort(hostPort, &host_, &port_)) {
    *error = "bad control address " + hostPort + " (want ADDR:PORT)";
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
      (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    *error = "control address must be a 127.x.y.z address: " + host_;
    return false;
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_, 8) != 0) {
    *error = "cannot listen on " + hostPort + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

std::string ControlServer::address() const { return host_ + ":" + std::to_string(port_); }

void ControlServer::Collect(PollSet& set, int64_t) {
  if (listen_ >= 0) set.Add(this, 0, listen_, POLLIN);
  for (auto& c : clients_) {
    set.Add(this, c->id, c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)));
  }
}

void ControlServer::Flush(Client& c) {
  while (!c.out.empty()) {
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      close(c.fd);
      c.fd = -1;
      return;
    }
  }
}

void ControlServer::Serve(Client& c) {
  size_t nl;
  while ((nl = c.in.find('\n')) != std::string::npos) {
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    c.out += handler_(line) + "\n";
  }
  if (c.in.size() > kMaxLine) {
    c.out += "err line too long\n";
    c.in.clear();
  }
  Flush(c);
}

void ControlServer::OnEvent(uint64_t token, short revents, int64_t) {
  if (token == 0) {
    for (;;) {
      int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        break;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Client>();
      c->id = nextId_++;
      c->fd = fd;
      clients_.push_back(std::move(c));
    }
    return;
  }
  for (auto& c : clients_) {
    if (c->id != token || c->fd < 0) continue;
    if (revents & POLLOUT) Flush(*c);
    if (c->fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      bool closed = false;
      for (;;) {
        ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
          c->in.append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        closed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
      }
      Serve(*c);  // lines that came before a close still take effect
      if (closed && c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
      }
    }
    break;
  }
}

void ControlServer::OnTick(int64_t) {
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const std::unique_ptr<Client>& c) { return c->fd < 0; }),
                 clients_.end());
}

}  // namespace sim
}  // namespace velnor

// tcp_transport.cpp - one request and one reply per connection.
#include "tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velnor {
namespace sim {

namespace {
constexpr int64_t kRequestTimeoutMs = 2000;  // for the whole request to arrive
constexpr int64_t kLingerMs = 2000;          // after the reply, for the host to close
constexpr int64_t kHoldMs = 5000;            // a no-read connection is kept this long
constexpr int64_t kSendSlackMs = 5000;       // beyond the reply's own schedule

void AbortiveClose(int fd) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}
}  // namespace

TcpEndpoint::~TcpEndpoint() {
  for (auto& c : conns_) {
    if (c->fd >= 0) close(c->fd);
  }
  if (listen_ >= 0) close(listen_);
}

bool TcpEndpoint::Open(std::string* error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address_;
    return false;
  }
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    *error = "only loopback addresses (127.x.y.z) are served: " + address_;
    return false;
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_, 16) != 0) {
    *error = "cannot listen on " + Name() + ": " + std::strerror(errno);
    close(listen_);
    listen_ = -1;
    return false;
  }
  if (port_ == 0) {
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  return true;
}

bool TcpEndpoint::Matches(const std::string& name) const {
  return name == address_ || name == Name();
}

std::string TcpEndpoint::Describe() const {
  return "tcp " + Name() + " mac=" + std::to_string(reader_.state().mac);
}

void TcpEndpoint::Collect(PollSet& set, int64_t) {
  if (listen_ >= 0) set.Add(this, 0, listen_, POLLIN);
  for (auto& c : conns_) {
    short events = 0;
    switch (c->state) {
      case State::kReading:
      case State::kDraining:
        events = POLLIN;
        break;
      case State::kReplying:
        events = static_cast<short>(POLLIN | (c->out.WantWrite() ? POLLOUT : 0));
        break;
      case State::kHolding:
        break;  // never read: the request stays in the socket
    }
    if (events) set.Add(this, c->id, c->fd, events);
  }
}

void TcpEndpoint::AcceptAll(int64_t now) {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or a connection that died in the queue
    }
    auto c = std::make_unique<Conn>();
    c->id = nextId_++;
    c->fd = fd;
    switch (reader_.Accept()) {
      case ConnAction::kRefuse:
        AbortiveClose(fd);
        continue;
      case ConnAction::kClose:
        shutdown(fd, SHUT_WR);  // FIN now; what the host sends is read and dropped
        c->state = State::kDraining;
        c->deadline = now + kLingerMs;
        break;
      case ConnAction::kNoRead:
        c->state = State::kHolding;
        c->deadline = now + kHoldMs;
        break;
      default:
        c->state = State::kReading;
        c->deadline = now + kRequestTimeoutMs;
        break;
    }
    conns_.push_back(std::move(c));
  }
}

void TcpEndpoint::Finish(Conn& c, bool reset) {
  if (c.fd < 0) return;
  if (reset) {
    AbortiveClose(c.fd);
  } else {
    close(c.fd);
  }
  c.fd = -1;
}

void TcpEndpoint::ReadConn(Conn& c, int64_t now) {
  uint8_t buf[1024];
  for (;;) {
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      Finish(c, false);  // host closed or the connection failed
      return;
    }
    if (c.state != State::kReading) continue;  // one request per connection
    c.framer.Feed(buf, static_cast<size_t>(n));
    Bytes request;
    if (!c.framer.Next(&request)) continue;
    Response r = reader_.Handle(request);
    if (r.action == ConnAction::kReset) {
      Finish(c, true);
      return;
    }
    std::vector<Piece> pieces = r.Schedule();
    int64_t total = 0;
    for (const Piece& p : pieces) total += p.delayMs;
    c.out.Start(pieces, now);
    c.state = State::kReplying;
    c.deadline = now + total + kSendSlackMs;
    if (!c.out.Pump(c.fd, now, true)) {
      Finish(c, false);
      return;
    }
  }
}

void TcpEndpoint::OnEvent(uint64_t token, short revents, int64_t now) {
  if (token == 0) {
    AcceptAll(now);
    return;
  }
  for (auto& c : conns_) {
    if (c->id != token || c->fd < 0) continue;
    if (revents & POLLOUT) {
      if (!c->out.Pump(c->fd, now, true)) Finish(*c, false);
    }
    if (c->fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) ReadConn(*c, now);
    break;
  }
}

void TcpEndpoint::OnTick(int64_t now) {
  for (auto& c : conns_) {
    if (c->fd < 0) continue;
    if (c->state == State::kReplying) {
      if (!c->out.Pump(c->fd, now, true)) {
        Finish(*c, false);
        continue;
      }
      if (c->out.Idle()) {
        c->state = State::kDraining;
        c->deadline = now + kLingerMs;
      }
    }
    if (now >= c->deadline) Finish(*c, false);
  }
  conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                              [](const std::unique_ptr<Conn>& c) { return c->fd < 0; }),
               conns_.end());
}

int64_t TcpEndpoint::Deadline() const {
  int64_t d = -1;
  for (const auto& c : conns_) {
    int64_t due = c->out.NextDue();
    if (due >= 0 && (d < 0 || due < d)) d = due;
    if (d < 0 || c->deadline < d) d = c->deadline;
  }
  return d;
}

}  // namespace sim
}  // namespace velnor


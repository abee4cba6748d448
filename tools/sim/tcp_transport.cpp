// tcp_transport.cpp - one request and one reply per connection.
#include "tcp_transport.h"

#include <algorithm>
#include <functional>

#include "auto_address.h"

namespace velnor {
namespace sim {

namespace {
using tools::Attempt;
using tools::kAutoAddress;
using tools::RandomAutoStart;
using tools::TakeAutoAddress;

constexpr int64_t kRequestTimeoutMs = 2000;  // for the whole request to arrive
constexpr int64_t kLingerMs = 2000;          // after the reply, for the host to close
constexpr int64_t kHoldMs = 5000;            // a no-read connection is kept this long
constexpr int64_t kSendSlackMs = 5000;       // beyond the reply's own schedule
constexpr int kListenBacklog = 16;
constexpr int kFillWaitMs = 1000;  // for the connection that fills a backlog

// Takes the port on *address with `take`, or on a free address when
// *address is "auto", and then puts that address there.
Descriptor TakePort(std::string* address,
                    const std::function<Descriptor(const std::string& address, std::string* error, bool* inUse)>& take,
                    std::string* error) {
  if (*address != kAutoAddress) return take(*address, error, nullptr);
  Descriptor taken = kNoDescriptor;
  TakeAutoAddress(
      RandomAutoStart(),
      [&](const std::string& candidate, std::string* why) {
        bool inUse = false;
        taken = take(candidate, why, &inUse);
        return taken != kNoDescriptor ? Attempt::kTaken : inUse ? Attempt::kInUse : Attempt::kFailed;
      },
      address, error);
  return taken;
}

}  // namespace

TcpEndpoint::~TcpEndpoint() {
  for (auto& c : conns_) {
    if (c->socket != kNoDescriptor) CloseSocket(c->socket);
  }
  if (listen_ != kNoDescriptor) CloseSocket(listen_);
}

bool TcpEndpoint::Open(std::string* error) {
  listen_ = TakePort(
      &address_,
      [this](const std::string& address, std::string* why, bool* inUse) {
        return ListenOnLoopback(address, &port_, kListenBacklog, why, inUse);
      },
      error);
  return listen_ != kNoDescriptor;
}

bool TcpEndpoint::Matches(const std::string& name) const { return name == address_ || name == Name(); }

std::string TcpEndpoint::Describe() const { return "tcp " + Name() + " mac=" + std::to_string(reader_.state().mac); }

void TcpEndpoint::Collect(PollSet& set, int64_t) {
  if (listen_ != kNoDescriptor) set.Add(this, 0, listen_, kReadable);
  for (auto& c : conns_) {
    short want = 0;
    switch (c->state) {
      case State::kReading:
      case State::kDraining:
        want = kReadable;
        break;
      case State::kReplying:
        want = static_cast<short>(kReadable | (c->out.WantWrite() ? kWritable : 0));
        break;
      case State::kHolding:
        break;  // never read: the request stays in the socket
    }
    if (want) set.Add(this, c->id, c->socket, want);
  }
}

void TcpEndpoint::AcceptAll(int64_t now) {
  for (;;) {
    Descriptor s = AcceptConnection(listen_);
    if (s == kNoDescriptor) return;
    auto c = std::make_unique<Conn>();
    c->id = nextId_++;
    c->socket = s;
    switch (reader_.Accept()) {
      case ConnAction::kRefuse:
        ResetSocket(s);
        continue;
      case ConnAction::kClose:
        EndSending(s);  // FIN now; what the host sends is read and dropped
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
  if (c.socket == kNoDescriptor) return;
  if (reset) {
    ResetSocket(c.socket);
  } else {
    CloseSocket(c.socket);
  }
  c.socket = kNoDescriptor;
}

bool TcpEndpoint::Pump(Conn& c, int64_t now) {
  return c.out.Pump(now, [&c](const uint8_t* data, size_t len) { return SendSome(c.socket, data, len); });
}

void TcpEndpoint::ReadConn(Conn& c, int64_t now) {
  uint8_t buf[1024];
  for (;;) {
    long n = ReceiveSome(c.socket, buf, sizeof buf);
    if (n == kWouldBlock) return;
    if (n <= 0) {
      Finish(c, false);  // host closed or the connection failed
      return;
    }
    if (c.state != State::kReading) continue;  // one request per connection
    c.framer.Feed(buf, static_cast<size_t>(n));
    Bytes request;
    if (!c.framer.Next(&request)) continue;
    Response r = reader_.Handle(request, now);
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
    if (!Pump(c, now)) {
      Finish(c, false);
      return;
    }
  }
}

void TcpEndpoint::OnEvent(uint64_t token, short got, int64_t now) {
  if (token == 0) {
    AcceptAll(now);
    return;
  }
  for (auto& c : conns_) {
    if (c->id != token || c->socket == kNoDescriptor) continue;
    if ((got & kWritable) && !Pump(*c, now)) Finish(*c, false);
    if (c->socket != kNoDescriptor && (got & (kReadable | kBroken))) ReadConn(*c, now);
    break;
  }
}

void TcpEndpoint::OnTick(int64_t now) {
  for (auto& c : conns_) {
    if (c->socket == kNoDescriptor) continue;
    if (c->state == State::kReplying) {
      if (!Pump(*c, now)) {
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
                              [](const std::unique_ptr<Conn>& c) { return c->socket == kNoDescriptor; }),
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

HeldPort::~HeldPort() {
  for (Descriptor socket : sockets_) CloseSocket(socket);
}

bool RefusingPort::Open(std::string* error) {
  const Descriptor held = TakePort(
      &address_,
      [this](const std::string& address, std::string* why, bool* inUse) {
        return HoldLoopbackPort(address, port_, why, inUse);
      },
      error);
  if (held == kNoDescriptor) return false;
  sockets_.push_back(held);
  return true;
}

bool UnansweredPort::Open(std::string* error) {
#ifdef _WIN32
  *error = "--unanswered: Windows refuses connections to a full backlog instead of leaving them unanswered";
  return false;
#else
  const Descriptor listener = TakePort(
      &address_,
      [this](const std::string& address, std::string* why, bool* inUse) {
        return ListenOnLoopback(address, &port_, 0, why, inUse);
      },
      error);
  if (listener == kNoDescriptor) return false;
  sockets_.push_back(listener);
  const Descriptor filler = StartConnection(address_, port_, error);
  if (filler == kNoDescriptor) return false;
  sockets_.push_back(filler);
  std::vector<WaitItem> wait{{filler, kWritable, 0}};
  if (WaitForAny(wait, kFillWaitMs) == 0 || !ConnectionMade(filler, error)) {
    *error = "cannot fill the backlog of " + address_ + ":" + std::to_string(port_) + ": " +
             (error->empty() ? "no answer" : *error);
    return false;
  }
  return true;
#endif
}

}  // namespace sim
}  // namespace velnor

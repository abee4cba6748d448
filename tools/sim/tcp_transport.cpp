// tcp_transport.cpp - one request and one reply per connection.
#include "tcp_transport.h"

#include <array>
#include <chrono>
#include <memory>

#include "stream_sender.h"
#include "tcp_ports.h"
#include "timed_output.h"

namespace velnor {
namespace sim {

namespace {

using Tcp = asio::ip::tcp;

constexpr int64_t kRequestTimeoutMs = 2000;  // for the whole request to arrive
constexpr int64_t kLingerMs = 2000;          // after the reply, for the host to close
constexpr int64_t kHoldMs = 5000;            // a no-read connection is kept this long
constexpr int64_t kSendSlackMs = 5000;       // beyond the reply's own schedule
constexpr int kListenBacklog = 16;
constexpr auto kFillWait = std::chrono::milliseconds(1000);  // for the connection that fills a backlog

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One connection of a host: the request read, the reply played back on its
// schedule, then the connection closed once the host closes it or its time
// is up. The reader's connection faults decide what it does instead.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::io_context& io, Tcp::socket socket, ReaderModel& reader)
      : socket_(std::move(socket)),
        reader_(reader),
        deadline_(io),
        output_(io, [this](const Bytes& piece) { sender_.Send(piece.data(), piece.size()); }),
        sender_(socket_) {}

  void Start() {
    const std::shared_ptr<Connection> self = shared_from_this();
    output_.set_owner(self);
    sender_.set_owner(self);
    sender_.set_on_written([this](const asio::error_code& error) {
      if (error) {
        Finish(false);
      } else {
        CheckSent();
      }
    });
    switch (reader_.Accept()) {
      case ConnAction::kRefuse:
        tools::ResetConnection(socket_);
        return;
      case ConnAction::kClose: {
        asio::error_code ignored;
        socket_.shutdown(Tcp::socket::shutdown_send, ignored);  // FIN now; what the host sends is read and dropped
        state_ = State::kDraining;
        Expire(kLingerMs);
        Read();
        return;
      }
      case ConnAction::kNoRead:
        state_ = State::kHolding;  // never read: the request stays in the socket
        Expire(kHoldMs);
        return;
      default:
        state_ = State::kReading;
        Expire(kRequestTimeoutMs);
        Read();
        return;
    }
  }

 private:
  enum class State { kReading, kReplying, kDraining, kHolding };

  void Read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [this, self = shared_from_this()](const asio::error_code& error, size_t n) {
                              if (!socket_.is_open()) return;
                              if (error) {
                                Finish(false);  // the host closed, or the connection failed
                                return;
                              }
                              if (state_ == State::kReading) {  // one request per connection
                                framer_.Feed(buffer_.data(), n);
                                Bytes request;
                                if (framer_.Next(&request)) Answer(request);
                              }
                              if (socket_.is_open()) Read();
                            });
  }

  void Answer(const Bytes& request) {
    Response r = reader_.Handle(request, NowMs());
    if (r.action == ConnAction::kReset) {
      Finish(true);
      return;
    }
    const std::vector<Piece> pieces = r.Schedule();
    int64_t total = 0;
    for (const Piece& p : pieces) total += p.delayMs;
    state_ = State::kReplying;
    Expire(total + kSendSlackMs);
    output_.Start(pieces);
    CheckSent();
  }

  // Once the whole reply has gone out, the host has its time to close.
  void CheckSent() {
    if (state_ != State::kReplying || output_.Waiting() || !sender_.Idle()) return;
    state_ = State::kDraining;
    Expire(kLingerMs);
  }

  void Expire(int64_t ms) {
    deadline_.expires_after(std::chrono::milliseconds(ms));
    deadline_.async_wait([this, self = shared_from_this()](const asio::error_code& error) {
      if (!error) Finish(false);
    });
  }

  void Finish(bool reset) {
    if (!socket_.is_open()) return;
    output_.Clear();
    deadline_.cancel();
    if (reset) {
      tools::ResetConnection(socket_);
    } else {
      asio::error_code ignored;
      socket_.close(ignored);
    }
  }

  Tcp::socket socket_;
  ReaderModel& reader_;
  asio::steady_timer deadline_;
  TimedOutput output_;
  tools::StreamSender<Tcp::socket> sender_;
  State state_ = State::kReading;
  RequestFramer framer_;
  std::array<uint8_t, 1024> buffer_{};
};

// Takes a port of *address (or of a free loopback address for "auto") with
// `take`; the address must be a loopback one.
bool TakeLoopbackPort(std::string* address, const tools::PortTaker& take, std::string* error) {
  return tools::CheckLoopback(*address, error) && tools::TakeAddress(address, take, error);
}

}  // namespace

bool TcpEndpoint::Open(std::string* error) {
  const bool taken = TakeLoopbackPort(
      &address_,
      [this](const std::string& address, std::string* why, bool* inUse) {
        return tools::Listen(acceptor_, address, &port_, kListenBacklog, why, inUse);
      },
      error);
  if (taken) Accept();
  return taken;
}

void TcpEndpoint::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, Tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      tools::PrepareConnection(socket);
      std::make_shared<Connection>(io_, std::move(socket), reader_)->Start();
    }
    Accept();
  });
}

bool TcpEndpoint::Matches(const std::string& name) const { return name == address_ || name == Name(); }

std::string TcpEndpoint::Describe() const { return "tcp " + Name() + " mac=" + std::to_string(reader_.state().mac); }

bool RefusingPort::Open(std::string* error) {
  return TakeLoopbackPort(
      &address_,
      [this](const std::string& address, std::string* why, bool* inUse) {
        return tools::HoldPort(socket_, address, port_, why, inUse);
      },
      error);
}

bool UnansweredPort::Open(std::string* error) {
#ifdef _WIN32
  *error = "--unanswered: Windows refuses connections to a full backlog instead of leaving them unanswered";
  return false;
#else
  if (!TakeLoopbackPort(
          &address_,
          [this](const std::string& address, std::string* why, bool* inUse) {
            return tools::Listen(listener_, address, &port_, 0, why, inUse);
          },
          error)) {
    return false;
  }
  // The connection that fills the backlog, made apart from the simulator's
  // loop so that it is given up after a while rather than retried.
  asio::io_context connecting;
  Tcp::socket filler(connecting);
  asio::error_code connected = asio::error::would_block;
  filler.async_connect(listener_.local_endpoint(), [&connected](const asio::error_code& e) { connected = e; });
  connecting.run_for(kFillWait);
  if (connected) {
    *error = "cannot fill the backlog of " + address_ + ":" + std::to_string(port_) + ": " +
             (connected == asio::error::would_block ? "no answer" : connected.message());
    return false;
  }
  asio::error_code code;
  filler_.assign(Tcp::v4(), filler.release(code), code);
  if (code) {
    *error = "cannot hold the connection to " + address_ + ":" + std::to_string(port_) + ": " + code.message();
    return false;
  }
  tools::PrepareConnection(filler_);
  return true;
#endif
}

}  // namespace sim
}  // namespace velnor

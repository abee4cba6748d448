#include "trace/relay.h"

#include <algorithm>
#include <array>

#include "tcp_ports.h"
#include "trace/relay_impl.h"

namespace velnor_cli {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A relayed connection that goes on longer than this is cut off: the library
// is done with one after about three seconds at most.
constexpr int kExchangeLimitMs = 10000;
constexpr size_t kChunk = 4096;

ConnectOutcome OutcomeOf(const asio::error_code& error) {
  if (error == asio::error::connection_refused) return ConnectOutcome::kRefused;
  if (error == asio::error::timed_out) return ConnectOutcome::kTimedOut;
  if (error == asio::error::network_unreachable || error == asio::error::host_unreachable) {
    return ConnectOutcome::kUnreachable;
  }
  return ConnectOutcome::kFailed;
}

// One host connection relayed to the reader: the reader is connected within
// the library's limit; bytes go both ways as they come; each side's close or
// reset is passed on, so that the host sees what it would have seen of the
// reader itself.
class TcpExchange : public std::enable_shared_from_this<TcpExchange> {
 public:
  TcpExchange(RelayService::Impl& impl, tcp::socket host, const tcp::endpoint& reader, std::string link,
              int late_reply_ms)
      : impl_(impl),
        host_(std::move(host)),
        reader_(impl.io),
        reader_endpoint_(reader),
        timer_(impl.io),
        limit_(impl.io),
        to_host_(host_),
        to_reader_(reader_),
        late_reply_ms_(late_reply_ms) {
    record_.link = std::move(link);
    record_.reader = reader.address().to_string();
  }

  void Start() {
    record_.id = impl_.Begin();
    record_.wall = std::chrono::system_clock::now();
    start_ = Clock::now();
    auto self = shared_from_this();
    to_host_.set_owner(self);
    to_reader_.set_owner(self);
    limit_.expires_after(std::chrono::milliseconds(kExchangeLimitMs));
    limit_.async_wait([self](const asio::error_code& error) {
      if (!error) self->Finish(Ending::kLimit);
    });
    connecting_ = true;
    record_.connect = ConnectOutcome::kNotTried;
    reader_.async_connect(reader_endpoint_, [self](const asio::error_code& error) { self->Connected(error); });
    timer_.expires_after(std::chrono::milliseconds(kNetworkLimitMs));
    timer_.async_wait([self](const asio::error_code& error) {
      if (error || !self->connecting_) return;
      self->connect_timed_out_ = true;
      asio::error_code ignored;
      self->reader_.close(ignored);
    });
    ReadHost();
  }

 private:
  double Now() const { return MsSince(start_); }

  void Connected(const asio::error_code& error) {
    if (finished_) return;
    connecting_ = false;
    timer_.cancel();
    record_.connect_ms = Now();
    if (error) {
      record_.connect = connect_timed_out_ ? ConnectOutcome::kTimedOut : OutcomeOf(error);
      record_.connect_error = connect_timed_out_ ? "no answer within 1 s" : error.message();
      reader_open_ = false;
      SetEnding(Ending::kNoConnection);
      // The host sees the failure once its request is in, so that the
      // trace shows what it asked (the library sends as soon as it is
      // connected); a host that sends nothing is cut off at the limit.
      if (record_.request.empty() && host_open_) {
        reset_on_request_ = true;
        auto self = shared_from_this();
        timer_.expires_after(std::chrono::milliseconds(kNetworkLimitMs));
        timer_.async_wait([self](const asio::error_code& failed) {
          if (!failed) self->ResetHost();
          self->MaybeFinish();
        });
        return;
      }
      ResetHost();
      MaybeFinish();
      return;
    }
    record_.connect = ConnectOutcome::kConnected;
    if (!pending_.empty()) to_reader_.Send(pending_.data(), pending_.size());
    pending_.clear();
    if (!host_open_) HostGone();
    ReadReader();
  }

  void ReadHost() {
    auto self = shared_from_this();
    host_.async_read_some(asio::buffer(from_host_), [self](const asio::error_code& error, size_t n) {
      if (self->finished_ || !self->host_open_) return;
      if (!error) {
        if (self->record_.request.empty()) self->record_.request_ms = self->Now();
        Record(&self->record_.request, &self->record_.request_total, self->from_host_.data(), n);
        if (self->reset_on_request_) {
          self->timer_.cancel();
          self->ResetHost();
          self->MaybeFinish();
          return;
        }
        if (self->connecting_) {
          self->pending_.insert(self->pending_.end(), self->from_host_.begin(),
                                self->from_host_.begin() + static_cast<long>(n));
        } else if (self->reader_open_) {
          self->to_reader_.Send(self->from_host_.data(), n);
        }
        self->ReadHost();
        return;
      }
      self->host_open_ = false;
      self->record_.host_gone_ms = self->Now();
      self->HostGone();
    });
  }

  // The host closed (it has its reply, or gave up on it).
  void HostGone() {
    if (connecting_) {
      // It gave up before the reader took the connection.
      connect_timed_out_ = true;
      asio::error_code ignored;
      reader_.close(ignored);
      return;
    }
    if (!reader_open_) {
      MaybeFinish();
      return;
    }
    SetEnding(Ending::kHostClosed);
    const ReplyForm form = JudgeReply(record_.request, record_.reply).form;
    if (late_reply_ms_ <= 0 || form == ReplyForm::kWhole || form == ReplyForm::kOtherMachine) {
      CloseReader();
      return;
    }
    // A reply that comes now is too late for the host, but it tells why.
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::milliseconds(late_reply_ms_));
    timer_.async_wait([self](const asio::error_code& error) {
      if (!error) self->CloseReader();
    });
  }

  void ReadReader() {
    auto self = shared_from_this();
    reader_.async_read_some(asio::buffer(from_reader_), [self](const asio::error_code& error, size_t n) {
      if (self->finished_ || !self->reader_open_) return;
      if (!error) {
        const double now = self->Now();
        if (self->record_.reply.empty()) self->record_.reply_first_ms = now;
        self->record_.reply_last_ms = now;
        Record(&self->record_.reply, &self->record_.reply_total, self->from_reader_.data(), n);
        if (self->host_open_) {
          self->to_host_.Send(self->from_reader_.data(), n);
        } else {
          const ReplyForm form = JudgeReply(self->record_.request, self->record_.reply).form;
          if (form == ReplyForm::kWhole || form == ReplyForm::kOtherMachine || form == ReplyForm::kMalformed) {
            self->CloseReader();
            return;
          }
        }
        self->ReadReader();
        return;
      }
      self->reader_open_ = false;
      if (error == asio::error::eof) {
        self->SetEnding(Ending::kReaderClosed);
        asio::error_code ignored;
        if (self->host_open_) self->host_.shutdown(tcp::socket::shutdown_send, ignored);
      } else {
        self->SetEnding(Ending::kReaderReset);
        self->ResetHost();
      }
      self->MaybeFinish();
    });
  }

  void CloseReader() {
    asio::error_code ignored;
    reader_open_ = false;
    reader_.close(ignored);
    MaybeFinish();
  }

  // The host sees a reset, as when the reader itself cannot be reached.
  void ResetHost() {
    if (!host_open_) return;
    host_open_ = false;
    velnor::tools::ResetConnection(host_);
  }

  void SetEnding(Ending ending) {
    if (record_.ending == Ending::kOpen) record_.ending = ending;
  }

  void MaybeFinish() {
    if (!host_open_ && !reader_open_ && !connecting_) Finish(Ending::kHostClosed);
  }

  void Finish(Ending ending) {
    if (finished_) return;
    finished_ = true;
    SetEnding(ending);
    record_.ended_ms = Now();
    timer_.cancel();
    limit_.cancel();
    asio::error_code ignored;
    reader_.close(ignored);
    host_.close(ignored);
    impl_.Complete(record_);
  }

  RelayService::Impl& impl_;
  tcp::socket host_;
  tcp::socket reader_;
  tcp::endpoint reader_endpoint_;
  asio::steady_timer timer_;  // the connect limit, then the late reply's
  asio::steady_timer limit_;
  velnor::tools::StreamSender<tcp::socket> to_host_;
  velnor::tools::StreamSender<tcp::socket> to_reader_;
  int late_reply_ms_;
  std::array<uint8_t, kChunk> from_host_{};
  std::array<uint8_t, kChunk> from_reader_{};
  Bytes pending_;  // from the host while connecting
  Clock::time_point start_;
  Exchange record_;
  bool connecting_ = false;
  bool connect_timed_out_ = false;
  bool reset_on_request_ = false;  // the reader could not be reached
  bool host_open_ = true;
  bool reader_open_ = true;
  bool finished_ = false;
};

class TcpRelay : public std::enable_shared_from_this<TcpRelay> {
 public:
  TcpRelay(RelayService::Impl& impl, tcp::acceptor acceptor, const tcp::endpoint& reader,
           const std::atomic<int>& late_reply_ms)
      : impl_(impl), acceptor_(std::move(acceptor)), reader_(reader), late_reply_ms_(late_reply_ms) {}

  void Accept() {
    auto self = shared_from_this();
    acceptor_.async_accept([self](const asio::error_code& error, tcp::socket host) {
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        velnor::tools::PrepareConnection(host);
        const std::string link = "tcp " + self->reader_.address().to_string() + ":" + std::to_string(kReaderPort);
        std::make_shared<TcpExchange>(self->impl_, std::move(host), self->reader_, link, self->late_reply_ms_)->Start();
      }
      self->Accept();
    });
  }

 private:
  RelayService::Impl& impl_;
  tcp::acceptor acceptor_;
  tcp::endpoint reader_;
  const std::atomic<int>& late_reply_ms_;
};

// The tool's own question: connect, ask machine number 255 who it is, read
// the reply within the library's limits.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(RelayService::Impl& impl, const tcp::endpoint& reader) : impl_(impl), socket_(impl.io), timer_(impl.io) {
    record_.link = "probe tcp " + reader.address().to_string() + ":" + std::to_string(kReaderPort);
    record_.reader = reader.address().to_string();
    record_.probe = true;
    record_.request = WhoAnswersRequest();
    record_.request_total = record_.request.size();
    endpoint_ = reader;
  }

  void Start() {
    record_.id = impl_.Begin();
    record_.wall = std::chrono::system_clock::now();
    start_ = Clock::now();
    auto self = shared_from_this();
    Limit();
    socket_.async_connect(endpoint_, [self](const asio::error_code& error) {
      if (self->finished_) return;
      self->record_.connect_ms = MsSince(self->start_);
      if (error) {
        self->record_.connect = self->timed_out_ ? ConnectOutcome::kTimedOut : OutcomeOf(error);
        self->record_.connect_error = error.message();
        self->Finish(Ending::kNoConnection);
        return;
      }
      self->record_.connect = ConnectOutcome::kConnected;
      self->record_.request_ms = MsSince(self->start_);
      self->timer_.cancel();
      self->Limit();
      asio::async_write(self->socket_, asio::buffer(self->record_.request), [self](const asio::error_code&, size_t) {});
      self->Read();
    });
  }

 private:
  // The library's limit for each step: connecting, then the reply.
  void Limit() {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::milliseconds(kNetworkLimitMs));
    timer_.async_wait([self](const asio::error_code& error) {
      if (error) return;
      self->timed_out_ = true;
      if (self->record_.connect == ConnectOutcome::kConnected) {
        self->Finish(Ending::kHostClosed);
      } else {
        asio::error_code ignored;
        self->socket_.close(ignored);
      }
    });
  }

  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const asio::error_code& error, size_t n) {
      if (self->finished_) return;
      if (error) {
        self->Finish(error == asio::error::eof ? Ending::kReaderClosed : Ending::kReaderReset);
        return;
      }
      const double now = MsSince(self->start_);
      if (self->record_.reply.empty()) self->record_.reply_first_ms = now;
      self->record_.reply_last_ms = now;
      Record(&self->record_.reply, &self->record_.reply_total, self->buffer_.data(), n);
      const ReplyForm form = JudgeReply(self->record_.request, self->record_.reply).form;
      if (form == ReplyForm::kWhole || form == ReplyForm::kMalformed || self->record_.reply_total >= kMaxRecorded) {
        self->Finish(Ending::kHostClosed);
        return;
      }
      self->Read();
    });
  }

  void Finish(Ending ending) {
    if (finished_) return;
    finished_ = true;
    record_.ending = ending;
    record_.ended_ms = MsSince(start_);
    timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    impl_.Complete(record_);
  }

  RelayService::Impl& impl_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  tcp::endpoint endpoint_;
  std::array<uint8_t, 512> buffer_{};
  Clock::time_point start_;
  Exchange record_;
  bool timed_out_ = false;
  bool finished_ = false;
};

}  // namespace

void Record(Bytes* kept, size_t* total, const uint8_t* data, size_t n) {
  *total += n;
  const size_t room = kept->size() < kMaxRecorded ? kMaxRecorded - kept->size() : 0;
  kept->insert(kept->end(), data, data + (n < room ? n : room));
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int RelayService::Impl::Begin() {
  std::lock_guard<std::mutex> lock(mutex);
  ++open;
  return next_id++;
}

void RelayService::Impl::Complete(const Exchange& exchange) {
  std::function<void(const Exchange&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex);
    --open;
    done.push_back(exchange);
    callback = on_complete;
  }
  changed.notify_all();
  if (callback) callback(exchange);
}

RelayService::RelayService() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

RelayService::~RelayService() { Stop(); }

void RelayService::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

bool RelayService::AddTcp(const std::string& listen, const std::string& reader, std::string* bound,
                          std::string* error) {
  asio::error_code parse_error;
  const asio::ip::address_v4 reader_address = asio::ip::make_address_v4(reader, parse_error);
  if (parse_error) {
    *error = "'" + reader + "' is not an IPv4 address";
    return false;
  }
  return impl_->OnLoop([&]() -> bool {
    tcp::acceptor acceptor(impl_->io);
    *bound = listen;
    const bool taken = velnor::tools::TakeAddress(
        bound,
        [&](const std::string& address, std::string* why, bool* inUse) {
          int port = kReaderPort;
          return velnor::tools::Listen(acceptor, address, &port, asio::socket_base::max_listen_connections, why, inUse);
        },
        error);
    if (!taken) return false;
    auto relay = std::make_shared<TcpRelay>(*impl_, std::move(acceptor), tcp::endpoint(reader_address, kReaderPort),
                                            late_reply_ms_);
    relay->Accept();
    impl_->relays.push_back(relay);
    return true;
  });
}

bool RelayService::AddSerial(const std::string& device, std::string* pty, std::string* error) {
#ifdef _WIN32
  (void)device;
  (void)pty;
  *error = "serial ports are relayed on Linux only";
  return false;
#else
  return impl_->OnLoop([&] { return StartSerialRelay(*impl_, device, pty, error); });
#endif
}

void RelayService::StartProbe(const std::string& address) {
  asio::error_code parse_error;
  const asio::ip::address_v4 reader = asio::ip::make_address_v4(address, parse_error);
  if (parse_error) return;
  asio::post(impl_->io,
             [this, reader] { std::make_shared<Probe>(*impl_, tcp::endpoint(reader, kReaderPort))->Start(); });
}

void RelayService::Settle(int max_ms) {
  impl_->OnLoop([this] {
    for (auto& hook : impl_->settle_hooks) hook();
    return true;
  });
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->changed.wait_for(lock, std::chrono::milliseconds(max_ms), [this] { return impl_->open == 0; });
}

std::vector<Exchange> RelayService::Take() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Exchange> taken;
  taken.swap(impl_->done);
  std::sort(taken.begin(), taken.end(), [](const Exchange& a, const Exchange& b) { return a.id < b.id; });
  return taken;
}

void RelayService::OnComplete(std::function<void(const Exchange&)> callback) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->on_complete = std::move(callback);
}

}  // namespace velnor_cli

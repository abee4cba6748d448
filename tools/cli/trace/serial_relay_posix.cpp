// The serial relay on Linux: the host opens a pseudo-terminal, the tool holds
// the real port. Bytes from the host are a request; what the port sends back
// until the next request is its reply.
#include <unistd.h>

#include <array>

#include "serial_line.h"
#include "trace/relay_impl.h"

namespace velnor_cli {

namespace {

using Clock = std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;

// An exchange is complete when the line has been quiet this long after its
// reply, or after a request that got none (the library waits 0.5 s at most).
constexpr int kQuietAfterReplyMs = 200;
constexpr int kQuietWithoutReplyMs = 1000;

class SerialRelay : public std::enable_shared_from_this<SerialRelay> {
 public:
  SerialRelay(RelayService::Impl& impl, int master, int slave_fd, int port, std::string device)
      : impl_(impl),
        host_(impl.io, master),
        port_(impl.io, port),
        slave_fd_(slave_fd),
        quiet_(impl.io),
        to_host_(host_),
        to_port_(port_),
        device_(std::move(device)) {}
  ~SerialRelay() { close(slave_fd_); }

  void Start() {
    to_host_.set_owner(shared_from_this());
    to_port_.set_owner(shared_from_this());
    ReadHost();
    ReadPort();
  }

  // The exchange under way is complete (the host's call has returned).
  void Complete(Ending ending) {
    if (!open_) return;
    open_ = false;
    quiet_.cancel();
    record_.ending = ending;
    record_.ended_ms = MsSince(start_);
    impl_.Complete(record_);
  }

 private:
  void Begin() {
    record_ = Exchange();
    record_.id = impl_.Begin();
    record_.link = "serial " + device_;
    record_.reader = device_;
    record_.wall = std::chrono::system_clock::now();
    start_ = Clock::now();
    open_ = true;
  }

  void Quiet(int ms) {
    auto self = shared_from_this();
    quiet_.expires_after(std::chrono::milliseconds(ms));
    quiet_.async_wait([self](const asio::error_code& error) {
      if (!error) self->Complete(Ending::kQuiet);
    });
  }

  void ReadHost() {
    auto self = shared_from_this();
    host_.async_read_some(asio::buffer(from_host_), [self](const asio::error_code& error, size_t n) {
      if (error) {
        // EIO while no host has the slave open: wait for the next one.
        if (error == asio::error::operation_aborted) return;
        self->RetryHost();
        return;
      }
      if (self->open_ && !self->record_.reply.empty()) self->Complete(Ending::kHostClosed);
      if (!self->open_) {
        self->Begin();
        self->record_.request_ms = 0;
      }
      Record(&self->record_.request, &self->record_.request_total, self->from_host_.data(), n);
      self->to_port_.Send(self->from_host_.data(), n);
      self->Quiet(kQuietWithoutReplyMs);
      self->ReadHost();
    });
  }

  void RetryHost() {
    auto self = shared_from_this();
    auto timer = std::make_shared<asio::steady_timer>(impl_.io, std::chrono::milliseconds(10));
    timer->async_wait([self, timer](const asio::error_code& error) {
      if (!error) self->ReadHost();
    });
  }

  void ReadPort() {
    auto self = shared_from_this();
    port_.async_read_some(asio::buffer(from_port_), [self](const asio::error_code& error, size_t n) {
      if (error) {
        if (error != asio::error::operation_aborted) self->Complete(Ending::kReaderClosed);
        return;
      }
      if (!self->open_) self->Begin();  // the reader speaks unasked
      const double now = MsSince(self->start_);
      if (self->record_.reply.empty()) self->record_.reply_first_ms = now;
      self->record_.reply_last_ms = now;
      Record(&self->record_.reply, &self->record_.reply_total, self->from_port_.data(), n);
      self->to_host_.Send(self->from_port_.data(), n);
      self->Quiet(kQuietAfterReplyMs);
      self->ReadPort();
    });
  }

  RelayService::Impl& impl_;
  Descriptor host_;
  Descriptor port_;
  int slave_fd_;
  asio::steady_timer quiet_;
  velnor::tools::StreamSender<Descriptor> to_host_;
  velnor::tools::StreamSender<Descriptor> to_port_;
  std::string device_;
  std::array<uint8_t, 4096> from_host_{};
  std::array<uint8_t, 4096> from_port_{};
  Exchange record_;
  Clock::time_point start_;
  bool open_ = false;
};

}  // namespace

bool StartSerialRelay(RelayService::Impl& impl, const std::string& device, std::string* pty, std::string* error) {
  const int port = velnor::tools::OpenReaderPort(device, error);
  if (port < 0) return false;
  velnor::tools::Pty host;
  if (!velnor::tools::OpenPty(&host, error)) {
    close(port);
    return false;
  }
  *pty = host.slavePath;
  auto relay = std::make_shared<SerialRelay>(impl, host.master, host.slave, port, device);
  relay->Start();
  impl.relays.push_back(relay);
  std::weak_ptr<SerialRelay> weak = relay;
  impl.settle_hooks.push_back([weak] {
    if (auto r = weak.lock()) r->Complete(Ending::kHostClosed);
  });
  return true;
}

}  // namespace velnor_cli

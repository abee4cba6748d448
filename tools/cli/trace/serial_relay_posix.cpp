// The serial relay on Linux: the host opens a pseudo-terminal, the tool holds
// the real port. Bytes from the host are a request; what the port sends back
// until the next request is its reply.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "trace/relay_impl.h"

namespace velnor_cli {

namespace {

using Clock = std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;

// An exchange is complete when the line has been quiet this long after its
// reply, or after a request that got none (the library waits 0.5 s at most).
constexpr int kQuietAfterReplyMs = 200;
constexpr int kQuietWithoutReplyMs = 1000;

// The port as the library takes it: exclusively, raw, 19200 baud, 8 data
// bits, no parity, one stop bit, no flow control.
int OpenPort(const std::string& device, std::string* error) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  termios line{};
  if (!isatty(fd) || tcgetattr(fd, &line) != 0) {
    *error = "not a serial port";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    *error = "busy: another program holds it";
  } else {
    cfmakeraw(&line);
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    cfsetispeed(&line, B19200);
    cfsetospeed(&line, B19200);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    if (tcsetattr(fd, TCSANOW, &line) == 0) return fd;
    *error = std::strerror(errno);
  }
  close(fd);
  return -1;
}

// A new pseudo-terminal in raw mode; *slave_fd stays open so that the host
// may open and close the slave freely.
int OpenPty(std::string* slave, int* slave_fd, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return -1;
  }
  *slave = ptsname(master);
  *slave_fd = open(slave->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios line{};
  if (*slave_fd < 0 || tcgetattr(*slave_fd, &line) != 0) {
    *error = std::string("cannot open ") + *slave + ": " + std::strerror(errno);
    close(master);
    if (*slave_fd >= 0) close(*slave_fd);
    return -1;
  }
  cfmakeraw(&line);
  tcsetattr(*slave_fd, TCSANOW, &line);
  return master;
}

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
  Sender<Descriptor> to_host_;
  Sender<Descriptor> to_port_;
  std::string device_;
  std::array<uint8_t, 4096> from_host_{};
  std::array<uint8_t, 4096> from_port_{};
  Exchange record_;
  Clock::time_point start_;
  bool open_ = false;
};

}  // namespace

bool StartSerialRelay(RelayService::Impl& impl, const std::string& device, std::string* pty, std::string* error) {
  const int port = OpenPort(device, error);
  if (port < 0) return false;
  int slave_fd = -1;
  const int master = OpenPty(pty, &slave_fd, error);
  if (master < 0) {
    close(port);
    return false;
  }
  auto relay = std::make_shared<SerialRelay>(impl, master, slave_fd, port, device);
  relay->Start();
  impl.relays.push_back(relay);
  std::weak_ptr<SerialRelay> weak = relay;
  impl.settle_hooks.push_back([weak] {
    if (auto r = weak.lock()) r->Complete(Ending::kHostClosed);
  });
  return true;
}

}  // namespace velnor_cli

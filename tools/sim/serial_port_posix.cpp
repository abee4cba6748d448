// serial_port_posix.cpp - a serial port on a pseudo-terminal: the simulator
// keeps the master, the host opens the slave.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial_port.h"

namespace velnor {
namespace sim {

namespace {

class PtyPort : public SerialPort {
 public:
  ~PtyPort() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool Open(std::string* error) {
    termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    cfsetispeed(&raw, B19200);
    cfsetospeed(&raw, B19200);
    raw.c_cflag |= CLOCAL | CREAD;
    char path[256] = {0};
    // The slave starts out raw, so nothing the host sends is echoed or edited.
    if (openpty(&master_, &slave_, path, &raw, nullptr) != 0) {
      *error = "openpty: " + LastErrorText();
      return false;
    }
    tcsetattr(slave_, TCSANOW, &raw);
    slavePath_ = path;
    MakeNonBlockingAndPrivate(master_);
    fcntl(slave_, F_SETFD, fcntl(slave_, F_GETFD, 0) | FD_CLOEXEC);
    return true;
  }

  std::string HostDevice() const override { return slavePath_; }
  Descriptor WaitDescriptor() const override { return master_; }

  long ReadSome(uint8_t* into, size_t len) override {
    for (;;) {
      ssize_t n = read(master_, into, len);
      if (n > 0) return static_cast<long>(n);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? kWouldBlock : kFailed;
    }
  }

  long WriteSome(const uint8_t* data, size_t len) override {
    for (;;) {
      ssize_t n = write(master_, data, len);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
  }

  // What the master takes is in the pty at once.
  bool Sending() override { return false; }

  int HostWaitingCount() override {
    int count = 0;
    return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
  }

 private:
  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string&, std::string* error) {
  auto port = std::make_unique<PtyPort>();
  if (!port->Open(error)) return nullptr;
  return port;
}

}  // namespace sim
}  // namespace velnor

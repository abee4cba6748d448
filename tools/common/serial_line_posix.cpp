// Serial lines on POSIX: pseudo-terminals, and ports taken as the library
// takes them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "link/line_settings_posix.h"
#include "serial_line.h"

namespace velnor::tools {

namespace {

// A simulated reader on the master side of a pseudo-terminal.
class PtyLine : public ReaderLine {
 public:
  PtyLine(asio::io_context& io, const Pty& pty) : master_(io, pty.master), slave_(pty.slave), path_(pty.slavePath) {}
  ~PtyLine() override { close(slave_); }

  std::string HostDevice() const override { return path_; }
  bool is_open() const override { return master_.is_open(); }
  void async_read_some(asio::mutable_buffer into, Handler done) override {
    master_.async_read_some(into, std::move(done));
  }
  void async_write_some(asio::const_buffer data, Handler done) override {
    master_.async_write_some(data, std::move(done));
  }
  // What the master takes is in the pty at once.
  bool Sending() override { return false; }
  int HostWaitingCount() override {
    int count = 0;
    return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
  }

 private:
  asio::posix::stream_descriptor master_;
  int slave_;
  std::string path_;
};

}  // namespace

bool OpenPty(Pty* pty, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char path[256] = {0};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0) {
    *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  const int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios line{};
  if (slave < 0 || tcgetattr(slave, &line) != 0) {
    *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    close(master);
    if (slave >= 0) close(slave);
    return false;
  }
  // Raw from the start, so that nothing the host sends is echoed or edited.
  SetReaderLine(&line);
  tcsetattr(slave, TCSANOW, &line);
  *pty = Pty{master, slave, path};
  return true;
}

int OpenReaderPort(const std::string& device, std::string* error) {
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
    SetReaderLine(&line);
    if (tcsetattr(fd, TCSANOW, &line) == 0) return fd;
    *error = std::strerror(errno);
  }
  close(fd);
  return -1;
}

std::unique_ptr<ReaderLine> ReaderLine::Open(asio::io_context& io, const std::string&, std::string* error) {
  Pty pty;
  if (!OpenPty(&pty, error)) return nullptr;
  return std::make_unique<PtyLine>(io, pty);
}

}  // namespace velnor::tools

// Serial lines of the tools: the line a simulated reader answers on, and on
// POSIX the pseudo-terminals and ports the CLI's relay holds. Every line is
// set to the reader's settings (link/line_settings_*.h).
// serial_line_posix.cpp and serial_line_win32.cpp implement them.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velnor::tools {

// The line a simulated reader answers on: on POSIX a new pseudo-terminal,
// whose slave side the host opens; on Windows the existing COM port NAME,
// one end of a null-modem pair whose other end the host opens. It reads and
// writes like an Asio stream.
class ReaderLine {
 public:
  using Handler = std::function<void(const asio::error_code& error, size_t transferred)>;

  // nullptr with *error when the line cannot be had. On POSIX NAME only
  // names the reader.
  static std::unique_ptr<ReaderLine> Open(asio::io_context& io, const std::string& name, std::string* error);

  virtual ~ReaderLine() = default;
  // The device the host opens (the pty's slave path); empty where the host
  // opens the other end of a pair, which this end cannot name.
  virtual std::string HostDevice() const = 0;
  virtual bool is_open() const = 0;
  // What is waiting, at least one byte once any is.
  virtual void async_read_some(asio::mutable_buffer into, Handler done) = 0;
  // What the line takes now, at least one byte once it takes any.
  virtual void async_write_some(asio::const_buffer data, Handler done) = 0;
  // Whether bytes it took are still on their way out of this end.
  virtual bool Sending() = 0;
  // The count of bytes waiting at the host's end, or -1 where this end
  // cannot see it.
  virtual int HostWaitingCount() = 0;
};

#ifndef _WIN32
// A new pseudo-terminal with the reader's line settings, both ends kept from
// children. The slave stays open here as well, so that the master never
// sees the host's close as a hang-up and the host may open and close the
// slave freely.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slavePath;
};
bool OpenPty(Pty* pty, std::string* error);

// The serial port `device` as the library takes it: exclusively (no other
// program may open it until it is closed), with the reader's line settings.
// The descriptor, or -1 with *error ("busy: another program holds it", "not
// a serial port", or the system's reason).
int OpenReaderPort(const std::string& device, std::string* error);
#endif

}  // namespace velnor::tools

// Client for the simulator's text control protocol, for tests on Linux and
// on Windows (under Wine) alike.
#pragma once

#include <cstdint>
#include <string>

namespace velnor {
namespace support {

class SimControl {
 public:
  SimControl();
  ~SimControl();
  SimControl(const SimControl&) = delete;
  SimControl& operator=(const SimControl&) = delete;

  // Connects to "HOST:PORT" (an IPv4 address). Closes any earlier connection.
  bool Connect(const std::string& hostPort);
  // Connects to the address in VELNOR_SIM_CONTROL.
  static bool FromEnvironment(SimControl& control);
  bool Connected() const;
  void Close();

  // Sends one command line and returns the reply line without its newline;
  // "err io ..." when the connection fails or no reply comes within the
  // time-out.
  std::string Command(const std::string& line);
  // True when the reply starts with "ok".
  bool Ok(const std::string& line);
  // For "ok VALUE" replies: stores VALUE (possibly empty) and returns true.
  bool Query(const std::string& line, std::string* value);

  // Reply time-out, 5000 ms unless changed.
  void set_timeout_ms(int ms) { timeoutMs_ = ms; }

 private:
  bool ReadLine(std::string* line);

#ifdef _WIN32
  using Socket = uintptr_t;  // SOCKET, without pulling in winsock2.h
  bool wsaStarted_ = false;
#else
  using Socket = int;
#endif
  Socket sock_;
  int timeoutMs_ = 5000;
  std::string pending_;  // bytes received after the last line
};

}  // namespace support
}  // namespace velnor

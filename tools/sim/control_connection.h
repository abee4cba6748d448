// A connection to the simulator's control port: one command line out, one
// reply line back. velnor-sim ctl, the tests and the benchmarks use it, on
// Linux and on Windows alike.
#pragma once

#include <memory>
#include <string>

namespace velnor {
namespace sim {

class ControlConnection {
 public:
  ControlConnection();
  ~ControlConnection();

  // Connects to "HOST:PORT" (an IPv4 address). Closes any earlier connection.
  // On failure, *error (when given) says why.
  bool Connect(const std::string& hostPort, std::string* error = nullptr);
  // Connects to the address in VELNOR_SIM_CONTROL.
  static bool FromEnvironment(ControlConnection& control);
  bool Connected() const;
  void Close();

  // Sends one command line and takes the reply line without its newline;
  // false (and the connection closed) when the connection fails or no reply
  // comes within the time-out.
  bool Ask(const std::string& line, std::string* reply);
  // Ask's reply, or "err io ..." when it fails.
  std::string Command(const std::string& line);
  // True when the reply starts with "ok".
  bool Ok(const std::string& line);
  // For "ok VALUE" replies: stores VALUE (possibly empty) and returns true.
  bool Query(const std::string& line, std::string* value);

  // Reply time-out, 5000 ms unless changed.
  void set_timeout_ms(int ms) { timeoutMs_ = ms; }

 private:
  bool ReadLine(std::string* line);

  struct Socket;
  std::unique_ptr<Socket> socket_;
  int timeoutMs_ = 5000;
  std::string pending_;  // bytes received after the last line
};

}  // namespace sim
}  // namespace velnor

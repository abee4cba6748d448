// control_client.cpp - one command a line to the control port, one reply
// line back.
#include "control_client.h"

#include <cstdio>
#include <iostream>

#include "sim_platform.h"

namespace velnor {
namespace sim {

namespace {

constexpr int kReplyWaitMs = 5000;  // the control port answers at once
// A reply line may be this long at most (a busy reader's log is far less);
// a longer one is taken for a port that is not the simulator's.
constexpr size_t kMaxReplyLine = 64 * 1024 * 1024;

class Connection {
 public:
  ~Connection() {
    if (socket_ != kNoDescriptor) CloseSocket(socket_);
  }

  bool Open(const std::string& address, std::string* error) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
      *error = "the control address must be ADDR:PORT, not '" + address + "'";
      return false;
    }
    const std::string host = address.substr(0, colon);
    const int port = std::atoi(address.c_str() + colon + 1);
    socket_ = StartConnection(host, port, error);
    if (socket_ == kNoDescriptor) return false;
    std::vector<WaitItem> wait{{socket_, kWritable, 0}};
    if (WaitForAny(wait, kReplyWaitMs) == 0) {
      *error = "no answer from " + address;
      return false;
    }
    if (!ConnectionMade(socket_, error)) {
      *error = "cannot connect to " + address + ": " + *error;
      return false;
    }
    return true;
  }

  // Sends the line and waits for the reply line; false when the connection
  // fails or no reply comes in time.
  bool Ask(const std::string& line, std::string* reply) {
    const std::string text = line + "\n";
    for (size_t sent = 0; sent < text.size();) {
      const long n = SendSome(socket_, text.data() + sent, text.size() - sent);
      if (n == kFailed) return false;
      if (n == kWouldBlock) {
        std::vector<WaitItem> wait{{socket_, kWritable, 0}};
        if (WaitForAny(wait, kReplyWaitMs) == 0) return false;
        continue;
      }
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        *reply = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      if (buffer_.size() > kMaxReplyLine) return false;
      std::vector<WaitItem> wait{{socket_, kReadable, 0}};
      if (WaitForAny(wait, kReplyWaitMs) == 0) return false;
      char chunk[65536];
      const long n = ReceiveSome(socket_, chunk, sizeof chunk);
      if (n == kWouldBlock) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  Descriptor socket_ = kNoDescriptor;
  std::string buffer_;
};

}  // namespace

int RunControlClient(const std::string& address, const std::vector<std::string>& words) {
  std::string error;
  if (address.empty()) {
    std::fprintf(stderr, "velnor-sim ctl: no control port: give --control ADDR:PORT or set VELNOR_SIM_CONTROL\n");
    return 2;
  }
  if (!StartNetworking(&error)) {
    std::fprintf(stderr, "velnor-sim ctl: %s\n", error.c_str());
    return 2;
  }
  Connection connection;
  if (!connection.Open(address, &error)) {
    std::fprintf(stderr, "velnor-sim ctl: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  if (!words.empty()) {
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    lines.push_back(line);
  }
  int status = 0;
  auto ask = [&](const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return true;  // no reply comes for a blank line
    std::string reply;
    if (!connection.Ask(line, &reply)) {
      std::fprintf(stderr, "velnor-sim ctl: no reply from %s to '%s'\n", address.c_str(), line.c_str());
      status = 2;
      return false;
    }
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
    if (reply.compare(0, 2, "ok") != 0 && status == 0) status = 1;
    return true;
  };
  if (!lines.empty()) {
    ask(lines[0]);
  } else {
    for (std::string line; std::getline(std::cin, line);) {
      if (!ask(line)) break;
    }
  }
  return status;
}

}  // namespace sim
}  // namespace velnor

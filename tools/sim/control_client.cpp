// control_client.cpp - one command a line to the control port, one reply
// line back.
#include "control_client.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "control_connection.h"

namespace velnor {
namespace sim {

int RunControlClient(std::vector<std::string> words) {
  const char* configured = std::getenv("VELNOR_SIM_CONTROL");
  std::string address = configured != nullptr ? configured : "";
  if (!words.empty() && (words[0] == "--control" || words[0].compare(0, 10, "--control=") == 0)) {
    if (words[0] == "--control" && words.size() < 2) {
      std::fprintf(stderr, "velnor-sim ctl: --control needs ADDR:PORT\n");
      return 2;
    }
    address = words[0] == "--control" ? words[1] : words[0].substr(10);
    words.erase(words.begin(), words.begin() + (words[0] == "--control" ? 2 : 1));
  }
  std::string error;
  if (address.empty()) {
    std::fprintf(stderr, "velnor-sim ctl: no control port: give --control ADDR:PORT or set VELNOR_SIM_CONTROL\n");
    return 2;
  }
  ControlConnection connection;
  if (!connection.Connect(address, &error)) {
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

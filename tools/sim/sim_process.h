// sim_process.h - the simulator process's own life: requests to stop it and
// the command that --exec runs, both of which wake the event loop.
// sim_process_posix.cpp and sim_process_win32.cpp implement it.
#ifndef VELNOR_SIM_SIM_PROCESS_H
#define VELNOR_SIM_SIM_PROCESS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_io.h"

namespace velnor {
namespace sim {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The line that sets a variable in the platform's usual shell, for the
// banner: "export NAME=VALUE" (Linux) or "set NAME=VALUE" (Windows).
std::string ShellSetLine(const std::string& name, const std::string& value);

class ProcessEvents : public Pollable {
 public:
  ProcessEvents();
  ~ProcessEvents() override;
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;

  // Catches stop requests from now on: SIGINT, SIGTERM and SIGHUP on Linux;
  // Ctrl-C, Ctrl-Break and closing the console on Windows. Once per process.
  bool Install(std::string* error);
  int stop_requests() const { return stopRequests_; }

  // Starts COMMAND ARGS... with `env` added to its environment. On Linux,
  // with WINEPREFIX set, $WINEPREFIX/dosdevices/comN is linked to the path
  // of each VELNOR_COMN entry until the command ends, so a Windows program
  // under Wine opens that pty as COMn.
  bool StartCommand(const std::vector<std::string>& command, const Environment& env, std::string* error);
  // True once the command has ended, with its exit status in *status (on
  // Linux 128 + the signal when a signal ended it).
  bool CommandEnded(int* status);
  // Asks the command to end; with `force`, ends it. (On Windows the command
  // shares the console and has had the same Ctrl-C; only `force` acts.)
  void StopCommand(bool force);

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short got, int64_t now) override;
  void OnTick(int64_t) override {}
  int64_t Deadline() const override { return -1; }

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
  int stopRequests_ = 0;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SIM_PROCESS_H

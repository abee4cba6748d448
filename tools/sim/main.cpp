// main.cpp - velnor-sim: simulated tag readers on loopback TCP ports and
// serial ports (ptys on Linux, COM ports on Windows), steered through a text
// control port; "velnor-sim ctl" is that port's client.
#include <asio.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "control_client.h"
#include "options.h"
#include "simulator.h"
#include "wine_ports.h"

using namespace velnor::sim;
using velnor::tools::ChildProcess;
using velnor::tools::StopRequests;

namespace {

// The exit status when the command cannot be run, as a shell gives it.
constexpr int kCannotRun = 127;

int Fail(int status, const std::string& error) {
  std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "ctl") return RunControlClient({argv + 2, argv + argc});
  Options opt;
  std::string error;
  if (!ParseOptions(argc, argv, &opt, &error)) return Fail(2, error);

  asio::io_context io;
  Simulator sim(io);
  const int opened = sim.Open(opt, &error);
  if (opened != 0) return Fail(opened, error);

  // The first stop request ends the simulator, or asks the command to end;
  // later ones insist.
  std::unique_ptr<ChildProcess> command;
  int stopRequests = 0;
  StopRequests stops(io, [&] {
    if (!command) {
      io.stop();
    } else if (stopRequests++ == 0) {
      command->Stop();
    } else {
      command->Kill();
    }
  });
  if (!stops.Start(&error)) return Fail(1, error);

  // Banner: on stdout when standing alone, on stderr when a command owns stdout.
  const bool exec = !opt.command.empty();
  const Environment exports = sim.Exports();
  if (!opt.quiet) {
    FILE* out = exec ? stderr : stdout;
    std::fputs(sim.Banner(exports, exec).c_str(), out);
    std::fflush(out);
  }
  if (!exec) {
    io.run();
    return 0;
  }
  WinePorts winePorts;
  winePorts.Link(exports);
  command = ChildProcess::StartCommand(opt.command, exports, &error);
  if (!command) return Fail(kCannotRun, error);
  int status = 0;
  command->WatchEnd(io, [&](int ended) {
    status = ended;
    winePorts.Unlink();
    io.stop();
  });
  io.run();
  return status;
}

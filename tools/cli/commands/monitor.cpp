// velnor monitor: the relay between a host program and a reader, every
// exchange printed, decoded, as it completes.
#include <chrono>
#include <thread>

#include "commands/command_table.h"
#include "core/interrupt.h"
#include "core/text.h"
#include "trace/relay.h"
#include "trace/trace_print.h"

namespace velnor_cli {

namespace {

// Where the monitor listens unless told: loopback, for a host on this
// computer.
constexpr char kDefaultListen[] = "127.0.0.1";
constexpr auto kPrintStep = std::chrono::milliseconds(50);

}  // namespace

int RunMonitor(const Invocation& invocation, const Args& args) {
  Output out(invocation.json ? Output::Mode::kJson : Output::Mode::kText);
  RelayService relays;
  relays.set_late_reply_ms(kNetworkLimitMs);
  Json started = {{"command", "monitor"}};
  std::string banner;
  std::string error;
  if (args[0] == "serial") {
    if (args.size() != 2) throw UsageError{"usage: velnor monitor serial DEVICE", "monitor"};
    if (!invocation.listen.empty()) throw UsageError{"--listen is for a network reader", "monitor"};
    std::string pty;
    if (!relays.AddSerial(args[1], &pty, &error)) {
      out.Message("velnor: monitor: cannot relay " + args[1] + ": " + error);
      return 1;
    }
    started["serial"] = args[1];
    started["pty"] = pty;
    banner =
        "velnor: monitor: the host opens " + pty + " (on Linux: VELNOR_COM<n>=" + pty + "); relaying to " + args[1];
  } else {
    if (args.size() != 1) throw UsageError{"usage: velnor monitor ADDRESS", "monitor"};
    const std::string reader = CheckAddress(args[0]);
    const std::string wanted = invocation.listen.empty() ? kDefaultListen : invocation.listen;
    if (wanted != "auto") CheckAddress(wanted);
    std::string listen;
    if (!relays.AddTcp(wanted, reader, &listen, &error)) {
      out.Message("velnor: monitor: " + error);
      return 1;
    }
    started["listen"] = listen + ":" + std::to_string(kReaderPort);
    started["reader"] = reader + ":" + std::to_string(kReaderPort);
    banner = "velnor: monitor: listening on " + listen + ":" + std::to_string(kReaderPort) + ", relaying to " + reader +
             ":" + std::to_string(kReaderPort) + "; point the host's route at " + listen;
  }
  out.Object(started);
  out.Message(banner + " (Ctrl-C stops)");
  int shown = 0;
  while (!Interrupted() && (invocation.exchanges == 0 || shown < invocation.exchanges)) {
    std::this_thread::sleep_for(kPrintStep);
    for (const Exchange& exchange : relays.Take()) {
      Json entry = {{"command", "monitor"}};
      entry.update(TraceEntry(exchange));
      out.Object(entry);
      std::string text;
      for (const std::string& line : TraceLines(exchange)) text += line + "\n";
      out.Text(text);
      ++shown;
    }
  }
  relays.Stop();
  out.Message("velnor: monitor: " + std::to_string(shown) + (shown == 1 ? " exchange" : " exchanges") + " relayed");
  return Interrupted() ? kInterruptedExit : 0;
}

}  // namespace velnor_cli

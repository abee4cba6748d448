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

// Relays until Ctrl-C or `exchanges` exchanges (0: no limit), printing each.
int Relay(RelayService& relays, const Json& started, const std::string& banner, int exchanges, Output& out) {
  out.Object(started);
  out.Message(banner + " (Ctrl-C stops)");
  int shown = 0;
  while (!Interrupted() && (exchanges == 0 || shown < exchanges)) {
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

}  // namespace

Step MonitorCommand(Context& context) {
  const Args& args = context.args();
  const std::string* listen = context.Value("--listen");
  const std::string* limit = context.Value("--exchanges");
  const int exchanges = limit ? static_cast<int>(ParseNumber(*limit, "--exchanges", 1, 1000000)) : 0;
  if (args[0] == "serial") {
    if (args.size() != 2) throw UsageError{"usage: velnor monitor serial DEVICE", "monitor"};
    if (listen != nullptr) throw UsageError{"--listen is for a network reader", "monitor"};
    const std::string device = args[1];
    return {{}, [device, exchanges](Context& c) {
              RelayService relays;
              relays.set_late_reply_ms(kNetworkLimitMs);
              std::string pty;
              std::string error;
              if (!relays.AddSerial(device, &pty, &error)) {
                c.out().Message("velnor: monitor: cannot relay " + device + ": " + error);
                return 1;
              }
              return Relay(relays, {{"command", "monitor"}, {"serial", device}, {"pty", pty}},
                           "velnor: monitor: the host opens " + pty + " (on Linux: VELNOR_COM<n>=" + pty +
                               "); relaying to " + device,
                           exchanges, c.out());
            }};
  }
  if (args.size() != 1) throw UsageError{"usage: velnor monitor ADDRESS", "monitor"};
  const std::string reader = CheckAddress(args[0]);
  const std::string wanted = listen ? *listen : kDefaultListen;
  if (wanted != "auto") CheckAddress(wanted);
  return {{}, [reader, wanted, exchanges](Context& c) {
            RelayService relays;
            relays.set_late_reply_ms(kNetworkLimitMs);
            std::string bound;
            std::string error;
            if (!relays.AddTcp(wanted, reader, &bound, &error)) {
              c.out().Message("velnor: monitor: " + error);
              return 1;
            }
            const std::string port = ":" + std::to_string(kReaderPort);
            return Relay(relays, {{"command", "monitor"}, {"listen", bound + port}, {"reader", reader + port}},
                         "velnor: monitor: listening on " + bound + port + ", relaying to " + reader + port +
                             "; point the host's route at " + bound,
                         exchanges, c.out());
          }};
}

}  // namespace velnor_cli

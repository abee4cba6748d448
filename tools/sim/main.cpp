// main.cpp - velnor-sim: simulated tag readers on loopback TCP ports and
// serial ports (ptys on Linux, COM ports on Windows), steered through a text
// control port.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control_client.h"
#include "control_commands.h"
#include "control_server.h"
#include "serial_transport.h"
#include "sim_io.h"
#include "sim_process.h"
#include "tcp_transport.h"

using namespace velnor::sim;

namespace {

const char kHelp[] =
    "usage: velnor-sim [OPTIONS] [--exec CMD ARGS... | -- CMD ARGS...]\n"
    "       velnor-sim ctl [--control ADDR:PORT] [COMMAND...]\n"
    "       velnor-sim --version\n"
    "\n"
    "Simulated tag readers for testing the VELNOR library.\n"
    "\n"
    "  --tcp ADDR[:PORT][,OPT...] reader listening on ADDR (127.x.y.z), port\n"
    "                            5010 by default; one exchange per connection.\n"
    "                            ADDR auto: an address no other program holds,\n"
    "                            127.64.0.1 to 127.127.255.254. The readers'\n"
    "                            addresses are exported, in order and\n"
    "                            comma-separated, as VELNOR_SIM_TCP.\n"
    "  --refusing ADDR[:PORT]    hold port 5010 of ADDR (or auto) without\n"
    "                            listening: connections are refused, as where\n"
    "                            no reader runs, and no other program can listen\n"
    "                            there. Exported as VELNOR_SIM_REFUSING.\n"
    "  --unanswered ADDR[:PORT]  (Linux) hold port 5010 of ADDR (or auto) with\n"
    "                            a full backlog: connection attempts get no\n"
    "                            answer, as where a reader is off. Exported as\n"
    "                            VELNOR_SIM_UNANSWERED.\n"
    "  --serial NAME[,OPT...]    serial reader. Linux: on a new pty, NAME like\n"
    "                            com3; the pty slave path is printed and\n"
    "                            exported as VELNOR_<NAME> (VELNOR_COM3) to\n"
    "                            the command. Windows: on COM port NAME (COM6),\n"
    "                            one end of a null-modem pair such as com0com\n"
    "                            makes; the host opens the other end.\n"
    "  --control ADDR:PORT       control port (default 127.0.0.1:0, any free\n"
    "                            port); exported as VELNOR_SIM_CONTROL.\n"
    "  --exec CMD ARGS..., -- CMD ARGS...\n"
    "                            once the readers are up, run CMD, then stop\n"
    "                            and exit with its exit status. On Linux, if\n"
    "                            WINEPREFIX is set, $WINEPREFIX/dosdevices/comN\n"
    "                            is linked to the pty of serial endpoint comN.\n"
    "  -q, --quiet               no banner\n"
    "  -h, --help                this text\n"
    "  --version                 the simulator's version\n"
    "\n"
    "Reader options (OPT): mac=N (machine number, default 1), version=TEXT,\n"
    "tags=none or tags=UID+UID... (16 hex digits each; default two tags\n"
    "E004010000000001 and E004010000000002).\n"
    "\n"
    "Without --exec the simulator runs until Ctrl-C (on Linux also SIGTERM).\n"
    "The control protocol (one line per command, one 'ok ...' or 'err ...' line\n"
    "back) is described in the manual page velnor-sim(1) and the simulator's\n"
    "README (installed as share/doc/velnor/SIMULATOR.md; SIMULATOR.md in the\n"
    "Windows kit); 'help' on the control port lists it. 'velnor-sim ctl'\n"
    "sends one command (or each line of its input) to the control port of\n"
    "VELNOR_SIM_CONTROL, or of --control, and prints the reply; its exit\n"
    "status is 0 for 'ok', 1 for 'err', 2 when the port does not answer.\n"
    "\n"
    "Examples:\n"
    "  velnor-sim --serial com3,mac=7 --tcp 127.0.0.77 -- ./host_tests\n"
    "  velnor-sim --tcp auto,mac=20 --refusing auto -- ./host_tests\n"
    "  velnor-sim ctl fault 127.0.0.77 silence count=3\n"
    "  velnor-sim.exe --tcp 127.0.0.1,mac=20 -- host_tests.exe\n"
    "  velnor-sim.exe --serial COM6,mac=1    (paired with COM5: OpenComm(5))\n";

const char kControlHelp[] =
    "ok commands: list | ping | reset EP | set EP mac N | set EP version TEXT | "
    "set EP reg R V | tags EP clear | tags EP add UID16 | block EP TAG BLOCK HEX8 | "
    "lock EP TAG BLOCK | unlock EP TAG BLOCK | get EP block TAG BLOCK | get EP state | "
    "get EP reg R | get EP tags | fault EP KIND [ARGS] [count=K|count=all] | "
    "faults EP [clear] | log EP [replies|clear] | output EP [clear]";

struct EndpointArg {
  bool serial = false;
  std::string target;                // NAME or ADDR[:PORT]
  std::vector<std::string> options;  // key=value
};

struct Options {
  std::vector<EndpointArg> endpoints;
  std::vector<std::string> refusing;    // ADDR[:PORT]
  std::vector<std::string> unanswered;  // ADDR[:PORT]
  std::string control = "127.0.0.1:0";
  std::vector<std::string> command;
  bool quiet = false;
};

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

bool ParseArgs(int argc, char** argv, Options* opt, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    auto next = [&](std::string* out) {
      if (hasValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::printf("velnor-sim %s\n", VELNOR_SIM_VERSION);
      std::exit(0);
    } else if (arg == "-q" || arg == "--quiet") {
      opt->quiet = true;
    } else if (arg == "--serial" || arg == "--tcp") {
      std::string text;
      if (!next(&text)) {
        *error = arg + " needs an argument";
        return false;
      }
      EndpointArg ep;
      ep.serial = arg == "--serial";
      std::vector<std::string> parts = Split(text, ',');
      if (parts.empty() || parts[0].empty()) {
        *error = arg + " needs a name or address";
        return false;
      }
      ep.target = parts[0];
      ep.options.assign(parts.begin() + 1, parts.end());
      opt->endpoints.push_back(ep);
    } else if (arg == "--refusing" || arg == "--unanswered") {
      std::string text;
      if (!next(&text) || text.empty()) {
        *error = arg + " needs an address";
        return false;
      }
      (arg == "--refusing" ? opt->refusing : opt->unanswered).push_back(text);
    } else if (arg == "--control") {
      if (!next(&opt->control)) {
        *error = "--control needs ADDR:PORT";
        return false;
      }
    } else if (arg == "--exec" || arg == "--") {
      if (hasValue) opt->command.push_back(value);
      for (++i; i < argc; ++i) opt->command.push_back(argv[i]);
      if (opt->command.empty()) {
        *error = arg + " needs a command";
        return false;
      }
    } else {
      *error = "unknown argument " + arg + " (see --help)";
      return false;
    }
  }
  if (opt->endpoints.empty()) {
    *error = "no endpoint: give at least one --serial or --tcp (see --help)";
    return false;
  }
  return true;
}

// Applies mac=, version= and tags= through the same commands the control
// port offers, so both accept the same values.
bool Configure(ReaderModel& reader, const std::vector<std::string>& options, std::string* error) {
  for (const std::string& o : options) {
    size_t eq = o.find('=');
    std::string key = o.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : o.substr(eq + 1);
    std::vector<std::pair<std::string, std::string>> cmds;
    if (key == "mac") {
      cmds.emplace_back("set", "mac " + value);
    } else if (key == "version") {
      cmds.emplace_back("set", "version " + value);
    } else if (key == "tags") {
      cmds.emplace_back("tags", "clear");
      if (value != "none") {
        for (const std::string& uid : Split(value, '+')) cmds.emplace_back("tags", "add " + uid);
      }
    } else {
      *error = "unknown reader option " + o;
      return false;
    }
    for (auto& c : cmds) {
      std::string reply = RunReaderCommand(reader, c.first, c.second);
      if (reply.compare(0, 2, "ok") != 0) {
        *error = o + ": " + reply;
        return false;
      }
    }
  }
  reader.MarkStartState();
  return true;
}

// An address as VELNOR_SIM_TCP and VELNOR_SIM_REFUSING list it: the port
// only when it is not the reader port, so that the entry is what AddIPList
// takes, and a name the control port knows.
std::string ListedAddress(const std::string& address, int port) {
  return port == kReaderPort ? address : address + ":" + std::to_string(port);
}

std::string JoinedWithCommas(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
  return joined;
}

class Simulator {
 public:
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  std::vector<std::string> tcpAddresses;  // of the network readers, in order
  std::vector<std::unique_ptr<HeldPort>> refusing;
  std::vector<std::unique_ptr<HeldPort>> unanswered;
  std::unique_ptr<ControlServer> control;

  Endpoint* Find(const std::string& name) {
    for (auto& ep : endpoints) {
      if (ep->Matches(name)) return ep.get();
    }
    return nullptr;
  }

  std::string HandleControl(const std::string& line) {
    std::istringstream in(line);
    std::string verb, name;
    in >> verb >> name;
    if (verb == "help") return kControlHelp;
    if (verb == "ping") return "ok";
    if (verb == "list") {
      std::string out = "ok";
      for (auto& ep : endpoints) out += " " + ep->Name();
      return out;
    }
    if (name.empty()) return "err missing endpoint (see help)";
    Endpoint* ep = Find(name);
    if (!ep) return "err unknown endpoint " + name;
    // Everything after the endpoint word, as typed.
    size_t pos = line.find_first_not_of(" \t");
    for (int word = 0; word < 2 && pos != std::string::npos; ++word) {
      pos = line.find_first_of(" \t", pos);
      if (pos != std::string::npos) pos = line.find_first_not_of(" \t", pos);
    }
    std::string rest = pos == std::string::npos ? "" : line.substr(pos);
    // The line itself, not the reader model, knows what the host saw.
    if (verb == "output") return ep->Output(rest);
    return RunReaderCommand(ep->reader(), verb, rest);
  }

  // What a host program needs to find the readers: the control address,
  // where each serial reader is, the network readers' addresses and those
  // where connections are refused.
  Environment Exports() const {
    Environment env{{"VELNOR_SIM_CONTROL", control->address()}};
    for (auto& ep : endpoints) {
      for (auto& e : ep->Exports()) env.push_back(e);
    }
    if (!tcpAddresses.empty()) env.emplace_back("VELNOR_SIM_TCP", JoinedWithCommas(tcpAddresses));
    std::vector<std::string> refused;
    for (auto& r : refusing) refused.push_back(ListedAddress(r->address(), r->port()));
    if (!refused.empty()) env.emplace_back("VELNOR_SIM_REFUSING", JoinedWithCommas(refused));
    std::vector<std::string> silent;
    for (auto& u : unanswered) silent.push_back(ListedAddress(u->address(), u->port()));
    if (!silent.empty()) env.emplace_back("VELNOR_SIM_UNANSWERED", JoinedWithCommas(silent));
    return env;
  }

  std::vector<Pollable*> Pollables(ProcessEvents* events) {
    std::vector<Pollable*> items;
    for (auto& ep : endpoints) items.push_back(ep.get());
    items.push_back(control.get());
    items.push_back(events);
    return items;
  }
};

// Opens the endpoint an argument describes; exit status 2 for a usage error,
// 1 when it cannot be opened, 0 when it is open. A network reader's address
// goes to *tcpAddresses.
int OpenEndpoint(const EndpointArg& arg, std::unique_ptr<Endpoint>* out, std::vector<std::string>* tcpAddresses,
                 std::string* error) {
  if (arg.serial) {
    if (arg.target.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
        std::string::npos) {
      *error = "serial name must be letters, digits or _: " + arg.target;
      return 2;
    }
    *out = OpenSerialEndpoint(arg.target, error);
    if (!*out) *error = "--serial " + arg.target + ": " + *error;
    return *out ? 0 : 1;
  }
  std::string host = arg.target;
  int port = kReaderPort;
  if (arg.target.find(':') != std::string::npos && !SplitHostPort(arg.target, &host, &port)) {
    *error = "bad tcp address " + arg.target;
    return 2;
  }
  auto t = std::make_unique<TcpEndpoint>(host, port);
  if (!t->Open(error)) {
    *error = "--tcp " + arg.target + ": " + *error;
    return 1;
  }
  tcpAddresses->push_back(ListedAddress(t->address(), t->port()));
  *out = std::move(t);
  return 0;
}

// Holds the addresses `option` names (RefusingPort, UnansweredPort); exit
// status as for OpenEndpoint.
template <typename Port>
int OpenHeldPorts(const char* option, const std::vector<std::string>& texts,
                  std::vector<std::unique_ptr<HeldPort>>* out, std::string* error) {
  for (const std::string& text : texts) {
    std::string host = text;
    int port = kReaderPort;
    if (text.find(':') != std::string::npos && !SplitHostPort(text, &host, &port)) {
      *error = "bad address " + text;
      return 2;
    }
    auto held = std::make_unique<Port>(host, port);
    if (!held->Open(error)) {
      *error = std::string(option) + " " + text + ": " + *error;
      return 1;
    }
    out->push_back(std::move(held));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "ctl") {
    std::vector<std::string> words(argv + 2, argv + argc);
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
    return RunControlClient(address, words);
  }
  Options opt;
  std::string error;
  if (!ParseArgs(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 2;
  }
  if (!StartNetworking(&error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 1;
  }

  Simulator sim;
  for (const EndpointArg& arg : opt.endpoints) {
    std::unique_ptr<Endpoint> ep;
    int status = OpenEndpoint(arg, &ep, &sim.tcpAddresses, &error);
    if (status != 0) {
      std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
      return status;
    }
    if (!Configure(ep->reader(), arg.options, &error)) {
      std::fprintf(stderr, "velnor-sim: %s: %s\n", arg.target.c_str(), error.c_str());
      return 2;
    }
    for (auto& other : sim.endpoints) {
      if (other->Matches(ep->Name()) || ep->Matches(other->Name())) {
        std::fprintf(stderr, "velnor-sim: endpoint %s given twice\n", ep->Name().c_str());
        return 2;
      }
    }
    sim.endpoints.push_back(std::move(ep));
  }
  int held = OpenHeldPorts<RefusingPort>("--refusing", opt.refusing, &sim.refusing, &error);
  if (held == 0) held = OpenHeldPorts<UnansweredPort>("--unanswered", opt.unanswered, &sim.unanswered, &error);
  if (held != 0) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return held;
  }

  sim.control = std::make_unique<ControlServer>([&sim](const std::string& line) { return sim.HandleControl(line); });
  if (!sim.control->Open(opt.control, &error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 1;
  }

  ProcessEvents events;
  if (!events.Install(&error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 1;
  }

  // Banner: on stdout when standing alone, on stderr when a command owns stdout.
  bool exec = !opt.command.empty();
  Environment exports = sim.Exports();
  if (!opt.quiet) {
    FILE* out = exec ? stderr : stdout;
    for (auto& ep : sim.endpoints) std::fprintf(out, "velnor-sim: %s\n", ep->Describe().c_str());
    for (auto& r : sim.refusing) {
      std::fprintf(out, "velnor-sim: refusing %s:%d (nothing listens)\n", r->address().c_str(), r->port());
    }
    for (auto& u : sim.unanswered) {
      std::fprintf(out, "velnor-sim: unanswered %s:%d (connection attempts get no answer)\n", u->address().c_str(),
                   u->port());
    }
    std::fprintf(out, "velnor-sim: control %s\n", sim.control->address().c_str());
    for (auto& e : exports) std::fprintf(out, "%s\n", ShellSetLine(e.first, e.second).c_str());
    std::fprintf(out, "velnor-sim: ready%s\n", exec ? "" : " (Ctrl-C stops)");
    std::fflush(out);
  }

  std::vector<Pollable*> items = sim.Pollables(&events);
  if (!exec) {
    while (events.stop_requests() == 0) RunRound(items, 1000);
    return 0;
  }
  if (!events.StartCommand(opt.command, exports, &error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 1;
  }
  int forwarded = 0;
  for (;;) {
    RunRound(items, 1000);
    if (events.stop_requests() > forwarded) {
      // The first stop request asks the command to end, later ones insist.
      events.StopCommand(forwarded > 0);
      forwarded = events.stop_requests();
    }
    int status = 0;
    if (events.CommandEnded(&status)) return status;
  }
}

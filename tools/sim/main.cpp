// main.cpp - velnor-sim: simulated tag readers on ptys and loopback TCP ports,
// steered through a text control port.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control_commands.h"
#include "control_server.h"
#include "serial_transport.h"
#include "sim_io.h"
#include "tcp_transport.h"

using namespace velnor::sim;

namespace {

const char kHelp[] =
    "usage: velnor-sim [OPTIONS] [--exec CMD ARGS... | -- CMD ARGS...]\n"
    "\n"
    "Simulated tag readers for testing the VELNOR library.\n"
    "\n"
    "  --serial NAME[,OPT...]    reader on a new pty; NAME like com3. The pty\n"
    "                            slave path is printed and exported as\n"
    "                            VELNOR_<NAME> (VELNOR_COM3) to the command.\n"
    "  --tcp ADDR[:PORT][,OPT...] reader listening on ADDR (127.x.y.z), port\n"
    "                            5010 by default; one exchange per connection.\n"
    "  --control ADDR:PORT       control port (default 127.0.0.1:0, any free\n"
    "                            port); exported as VELNOR_SIM_CONTROL.\n"
    "  --exec CMD ARGS..., -- CMD ARGS...\n"
    "                            once the readers are up, run CMD, then stop\n"
    "                            and exit with its exit status. If WINEPREFIX\n"
    "                            is set, $WINEPREFIX/dosdevices/comN is linked\n"
    "                            to the pty of each serial endpoint comN.\n"
    "  -q, --quiet               no banner\n"
    "  -h, --help                this text\n"
    "\n"
    "Reader options (OPT): mac=N (machine number, default 1), version=TEXT,\n"
    "tags=none or tags=UID+UID... (16 hex digits each; default two tags\n"
    "E004010000000001 and E004010000000002).\n"
    "\n"
    "Without --exec the simulator runs until SIGINT or SIGTERM. The control\n"
    "protocol (one line per command, one 'ok ...' or 'err ...' line back) is\n"
    "described in tools/sim/README.md; 'help' on the control port lists it.\n"
    "\n"
    "Example:\n"
    "  velnor-sim --serial com3,mac=7 --tcp 127.0.0.77 -- ./host_tests\n";

const char kControlHelp[] =
    "ok commands: list | ping | reset EP | set EP mac N | set EP version TEXT | "
    "set EP reg R V | tags EP clear | tags EP add UID16 | block EP TAG BLOCK HEX8 | "
    "lock EP TAG BLOCK | unlock EP TAG BLOCK | get EP block TAG BLOCK | get EP state | "
    "get EP reg R | get EP tags | fault EP KIND [ARGS] [count=K|count=all] | "
    "faults EP [clear] | log EP [clear] | output EP [clear]";

struct EndpointArg {
  bool serial = false;
  std::string target;                // NAME or ADDR[:PORT]
  std::vector<std::string> options;  // key=value
};

struct Options {
  std::vector<EndpointArg> endpoints;
  std::string control = "127.0.0.1:0";
  std::vector<std::string> command;
  bool quiet = false;
};

int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(g_signalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

// Wakes the loop for signals; remembers what came.
class SignalWatch : public Pollable {
 public:
  bool child_exited = false;
  int stop_requests = 0;
  void Collect(PollSet& set, int64_t) override { set.Add(this, 0, g_signalPipe[0], POLLIN); }
  void OnEvent(uint64_t, short, int64_t) override {
    unsigned char buf[64];
    ssize_t n;
    while ((n = read(g_signalPipe[0], buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == SIGCHLD) child_exited = true;
        else stop_requests++;
      }
    }
  }
  void OnTick(int64_t) override {}
  int64_t Deadline() const override { return -1; }
};

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsComName(const std::string& name) {
  std::string l = Lower(name);
  return l.size() > 3 && l.compare(0, 3, "com") == 0 &&
         l.find_first_not_of("0123456789", 3) == std::string::npos;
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

class Simulator {
 public:
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  std::vector<SerialEndpoint*> serials;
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
    if (verb == "output") return ep->Output(rest, NowMs());
    return RunReaderCommand(ep->reader(), verb, rest);
  }

  std::vector<Pollable*> Pollables(SignalWatch* signals) {
    std::vector<Pollable*> items;
    for (auto& ep : endpoints) items.push_back(ep.get());
    items.push_back(control.get());
    items.push_back(signals);
    return items;
  }
};

struct WineLink {
  std::string path;
  std::string target;
};

std::vector<WineLink> LinkWinePorts(const std::vector<SerialEndpoint*>& serials) {
  std::vector<WineLink> links;
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) return links;
  std::string dir = std::string(prefix) + "/dosdevices";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Creating dosdevices ourselves would stop Wine from setting up its drive
    // links, so a prefix must exist already.
    std::fprintf(stderr, "velnor-sim: %s missing; run 'wineboot -i' first, COM ports not linked\n",
                 dir.c_str());
    return links;
  }
  for (SerialEndpoint* s : serials) {
    if (!IsComName(s->Name())) continue;
    WineLink link{dir + "/" + Lower(s->Name()), s->slave_path()};
    unlink(link.path.c_str());
    if (symlink(link.target.c_str(), link.path.c_str()) != 0) {
      std::fprintf(stderr, "velnor-sim: cannot link %s: %s\n", link.path.c_str(),
                   std::strerror(errno));
      continue;
    }
    links.push_back(link);
  }
  return links;
}

// Removes the links again, unless something else has replaced them.
void UnlinkWinePorts(const std::vector<WineLink>& links) {
  for (const WineLink& link : links) {
    char buf[4096];
    ssize_t n = readlink(link.path.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == link.target) unlink(link.path.c_str());
  }
}

pid_t StartCommand(const Options& opt, const Simulator& sim) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("VELNOR_SIM_CONTROL", sim.control->address().c_str(), 1);
  for (SerialEndpoint* s : sim.serials) {
    setenv(("VELNOR_" + Upper(s->Name())).c_str(), s->slave_path().c_str(), 1);
  }
  signal(SIGPIPE, SIG_DFL);
  std::vector<char*> args;
  for (const std::string& a : opt.command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "velnor-sim: cannot run %s: %s\n", args[0], std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string error;
  if (!ParseArgs(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 2;
  }

  Simulator sim;
  for (const EndpointArg& arg : opt.endpoints) {
    std::unique_ptr<Endpoint> ep;
    if (arg.serial) {
      if (arg.target.find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
          std::string::npos) {
        std::fprintf(stderr, "velnor-sim: serial name must be letters, digits or _: %s\n",
                     arg.target.c_str());
        return 2;
      }
      auto s = std::make_unique<SerialEndpoint>(arg.target);
      if (!s->Open(&error)) {
        std::fprintf(stderr, "velnor-sim: %s: %s\n", arg.target.c_str(), error.c_str());
        return 1;
      }
      sim.serials.push_back(s.get());
      ep = std::move(s);
    } else {
      std::string host = arg.target;
      int port = kReaderPort;
      if (arg.target.find(':') != std::string::npos &&
          !SplitHostPort(arg.target, &host, &port)) {
        std::fprintf(stderr, "velnor-sim: bad tcp address %s\n", arg.target.c_str());
        return 2;
      }
      auto t = std::make_unique<TcpEndpoint>(host, port);
      if (!t->Open(&error)) {
        std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
        return 1;
      }
      ep = std::move(t);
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

  sim.control = std::make_unique<ControlServer>(
      [&sim](const std::string& line) { return sim.HandleControl(line); });
  if (!sim.control->Open(opt.control, &error)) {
    std::fprintf(stderr, "velnor-sim: %s\n", error.c_str());
    return 1;
  }

  if (pipe(g_signalPipe) != 0) return 1;
  for (int fd : g_signalPipe) {
    SetNonBlocking(fd);
    SetCloseOnExec(fd);
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Banner: on stdout when standing alone, on stderr when a command owns stdout.
  bool exec = !opt.command.empty();
  if (!opt.quiet) {
    FILE* out = exec ? stderr : stdout;
    for (auto& ep : sim.endpoints) std::fprintf(out, "velnor-sim: %s\n", ep->Describe().c_str());
    std::fprintf(out, "velnor-sim: control %s\n", sim.control->address().c_str());
    std::fprintf(out, "export VELNOR_SIM_CONTROL=%s\n", sim.control->address().c_str());
    for (SerialEndpoint* s : sim.serials) {
      std::fprintf(out, "export VELNOR_%s=%s\n", Upper(s->Name()).c_str(), s->slave_path().c_str());
    }
    std::fprintf(out, "velnor-sim: ready%s\n", exec ? "" : " (Ctrl-C stops)");
    std::fflush(out);
  }

  std::vector<WineLink> links = exec ? LinkWinePorts(sim.serials) : std::vector<WineLink>();
  SignalWatch signals;
  std::vector<Pollable*> items = sim.Pollables(&signals);
  int status = 0;

  if (exec) {
    pid_t child = StartCommand(opt, sim);
    if (child < 0) {
      std::fprintf(stderr, "velnor-sim: fork: %s\n", std::strerror(errno));
      UnlinkWinePorts(links);
      return 1;
    }
    int forwarded = 0;
    for (;;) {
      RunRound(items, 1000);
      if (signals.stop_requests > forwarded) {
        // First stop request asks the command to end, later ones insist.
        kill(child, forwarded == 0 ? SIGTERM : SIGKILL);
        forwarded = signals.stop_requests;
      }
      int ws = 0;
      pid_t done = waitpid(child, &ws, WNOHANG);
      if (done == child) {
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : 1;
        break;
      }
    }
  } else {
    while (signals.stop_requests == 0) RunRound(items, 1000);
  }
  UnlinkWinePorts(links);
  return status;
}

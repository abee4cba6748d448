// options.cpp - velnor-sim's command line and its --help text.
#include "options.h"

#include <cstdio>
#include <cstdlib>

#include "hex_text.h"

namespace velnor {
namespace sim {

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

}  // namespace

bool ParseOptions(int argc, char** argv, Options* opt, std::string* error) {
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
      std::vector<std::string> parts = tools::Split(text, ',');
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

}  // namespace sim
}  // namespace velnor

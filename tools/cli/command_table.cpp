#include "command_table.h"

#include "interrupt.h"
#include "text.h"

namespace velnor_cli {

namespace {

const char kUsage[] =
    "Usage: velnor [LINK]... [OPTION]... COMMAND ARGS... [+ COMMAND ARGS...]\n"
    "       velnor [OPTION]... --readers READERS COMMAND ARGS... [+ COMMAND ARGS...]\n"
    "       velnor [OPTION]... sweep READERS...\n"
    "       velnor monitor ADDRESS [--listen ADDRESS] [--exchanges N]\n"
    "       velnor ports | velnor help [COMMAND] | velnor --version\n"
    "\n"
    "Drives VELNOR tag readers through the VELNOR library, one command per\n"
    "library call, and says why a reader does not answer.\n"
    "\n"
    "Link (at least one, for the reader and tag commands):\n"
    "  --port N|DEVICE    serial port COMn, N 1..999 (on Linux the device named\n"
    "                     by the variable VELNOR_COM<N>, else /dev/ttyS<N-1>; or\n"
    "                     a device path such as /dev/ttyUSB0)\n"
    "  --usb              the USB reader, through the vendor's USBXpress library\n"
    "  --route MAC=ADDR   requests for machine number MAC (1..255) go over TCP to\n"
    "                     port 5010 of the IPv4 address ADDR; repeatable; routed\n"
    "                     machine numbers use the network with or without a link\n"
    "Many readers:\n"
    "  --readers READERS  run the commands on every reader: an address, a range\n"
    "                     (10.1.2.0/28, 10.1.2.5-40) or a file of readers (one\n"
    "                     'ADDRESS [MAC] [LABEL]' a line); repeatable. MAC '@' in\n"
    "                     a command is each reader's machine number\n"
    "  --workers N        readers served at once (worker processes), 1..256;\n"
    "                     default 32\n"
    "Output and safety:\n"
    "  --json             one JSON object per command on standard output (usage\n"
    "                     errors too)\n"
    "  --trace            every request and reply frame of the run, decoded, with\n"
    "                     times, on standard error (with --json: in each object)\n"
    "  --yes              lock without asking\n"
    "  --force            set-mac to 0 even through a route\n"
    "  --version          the tool's version and the library it loaded\n"
    "  -h, --help         this text; 'velnor help COMMAND' tells more of one\n"
    "\n";

const char kAfterCommands[] =
    "\n"
    "Numbers are decimal or 0x hexadecimal; MAC is 0..255, BLOCK 0..243. HEX is\n"
    "hex digits, two per byte, optionally separated by spaces, ':' or '-' (quote\n"
    "spaces). Commands joined with '+' run in order in one session and stop at\n"
    "the first failure. On a terminal, progress shows on standard error; Ctrl-C\n"
    "stops a run after the call under way and says how far it got.\n"
    "\n"
    "Exit status: 0 success; the library's result code on failure (1 argument or\n"
    "link, 2 no reply, 3 bad or incomplete reply or network failure, 4 reader\n"
    "failure, 5 machine number, 9 not ready); 64 bad command line; 74 standard\n"
    "output could not be written; 130 interrupted.\n"
    "\n"
    "Examples:\n"
    "  velnor --port 3 version 1\n"
    "  velnor --route 20=192.168.1.50 --json uids 20\n"
    "  velnor --port 3 write 1 10 \"DE AD BE EF\"\n"
    "  velnor sweep 192.168.1.0/24\n";

constexpr int kMaxRoutes = 128;  // capacity of the library's route list

const std::vector<CommandInfo> kCommands = {
    {"led", "MAC on|off", "switch the LED",
     "Switches the LED. The library sends all four switches in one byte, so the\n"
     "others go with it as this run holds them (all off at the start); the output\n"
     "says what was sent. Switching the LED ends the automatic bell. Use\n"
     "'switches' to set several.",
     2, 2, ParseLed, nullptr},
    {"bell", "MAC on|off", "switch the bell",
     "Switches the bell; the other switches go with it (see 'led'). Switching the\n"
     "bell ends the automatic bell.",
     2, 2, ParseBell, nullptr},
    {"autobell", "MAC on|off", "switch the automatic bell",
     "Switches the automatic bell; the other switches go with it (see 'led').", 2, 2, ParseAutoBell, nullptr},
    {"autoread", "MAC on|off", "switch automatic reading",
     "Switches automatic reading; the other switches go with it (see 'led').", 2, 2, ParseAutoRead, nullptr},
    {"switches", "MAC [NAME[=on|off]]...", "set all four switches at once",
     "Sets the four switches (led, bell, autobell, autoread): the ones named go on\n"
     "(or as given with =on or =off), the others off. Example:\n"
     "  velnor --port 3 switches 1 led autoread",
     1, 5, ParseSwitches, nullptr},
    {"reg", "MAC REG VALUE", "set register REG (0..255) to VALUE (0..8)", "", 3, 3, ParseReg, nullptr},
    {"version", "MAC", "show the reader's version text", "", 1, 1, ParseVersion, nullptr},
    {"set-mac", "MAC NEW", "give reader MAC the machine number NEW",
     "Gives the reader a new machine number; it answers this request from its old\n"
     "one. Through a route, NEW 0 is refused unless --force is given: routes take\n"
     "1..255, so the reader could then be renumbered only over serial or USB.",
     2, 2, ParseSetMac, nullptr},
    {"get-mac", "", "ask machine number 255 which reader answers",
     "Asks machine number 255 who answers; every reader answers it with its own\n"
     "number, so use it with one reader on the line. Over the network it needs a\n"
     "route of its own: --route 255=ADDR.",
     0, 0, ParseGetMac, nullptr},
    {"reset-net", "MAC", "reset the reader's network interface", "", 1, 1, ParseResetNet, nullptr},
    {"uids", "MAC...", "identifiers of the tags in the field",
     "One 16-digit identifier a line. MAC may be a list or range (1,5-9); with\n"
     "several readers each list follows its label, every reader is asked even\n"
     "after one failed, and the exit status is the first failure's.",
     1, -1, ParseUids, nullptr},
    {"read", "MAC BLOCK", "read a 4-byte block and its status", "", 2, 2, ParseRead, nullptr},
    {"write", "MAC BLOCK HEX", "write 4 bytes to a block", "", 3, -1, ParseWrite, nullptr},
    {"lock", "MAC BLOCK", "lock a block (asks first)",
     "Locks a block for good. On a terminal it asks first; elsewhere it needs\n"
     "--yes.",
     2, 2, ParseLock, nullptr},
    {"read-range", "MAC FIRST COUNT", "read blocks FIRST..FIRST+COUNT-1 as a table",
     "Reads the blocks one by one (each tried up to 11 times, as the library's\n"
     "runs do) and shows them as a hex and text table, four blocks a row, with\n"
     "the blocks whose status is not 0 at the row's end. A run that stops shows\n"
     "the blocks it read and where it stopped.",
     3, 3, ParseReadRange, nullptr},
    {"write-range", "MAC FIRST HEX...", "write whole blocks from FIRST on (ending at 242)",
     "Writes the blocks one by one with the library's run (each tried up to 11\n"
     "times); a run that stops says which blocks were written.",
     3, -1, ParseWriteRange, nullptr},
    {"dump", "MAC", "read the tag's whole memory (blocks 0..243) as a table", "", 1, 1, ParseDump, nullptr},
    {"scan", "[MACS]", "ask every machine number on a serial or USB link",
     "Asks machine number 255 who answers, then each machine number of MACS\n"
     "(default 0-254; a list or range like 1-30) for its version, with progress,\n"
     "and lists who answered. Each number that does not answer costs the\n"
     "version's wait (on serial 0.3 s, and as long again before the next).",
     0, 1, ParseScan, nullptr},
    {"sweep", "READERS...", "find and check many network readers at once",
     "For each reader (an address, a range such as 10.1.2.0/28 or 10.1.2.5-40,\n"
     "or a file of 'ADDRESS [MAC] [LABEL]' lines): its machine number (asked on\n"
     "255), version and reply time, or why it does not answer; one line (or JSON\n"
     "object) per reader with its address, then a summary. Readers are served\n"
     "--workers at a time, each worker a process with a library of its own.",
     0, -1, nullptr, RunSweep},
    {"monitor", "ADDRESS", "relay a host program's exchanges with a network reader and show them",
     "Listens on port 5010 of --listen ADDRESS (default 127.0.0.1; 'auto': a free\n"
     "loopback address) and relays every connection to port 5010 of the reader\n"
     "ADDRESS, printing each exchange decoded as it happens. Point the host\n"
     "program's route at the listening address. On Linux, 'monitor serial DEVICE'\n"
     "relays a serial port: the host opens the pseudo-terminal it prints.\n"
     "--exchanges N stops after N exchanges; Ctrl-C stops it too.",
     1, 2, nullptr, RunMonitor},
    {"ports", "", "list the serial ports",
     "Lists the serial ports the tool finds (Windows: the system's COM ports;\n"
     "Linux: serial devices with hardware behind them, USB serial adapters and\n"
     "the VELNOR_COM<n> variables) with the --port to use for each.",
     0, 0, nullptr, RunPorts},
};

}  // namespace

const std::vector<CommandInfo>& Commands() { return kCommands; }

const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int MacArgument(const std::string& text) {
  if (text == "@") throw UsageError{"MAC '@' (each reader's machine number) needs --readers"};
  return static_cast<int>(ParseNumber(text, "machine number", 0, kMaxMac));
}

int BlockArgument(const std::string& text) { return static_cast<int>(ParseNumber(text, "block", 0, kMaxBlock)); }

std::string Synopsis(const CommandInfo& command) {
  return std::string(command.name) + (*command.synopsis ? " " : "") + command.synopsis;
}

std::vector<Step> ParseChain(const Args& words, const Invocation& invocation) {
  std::vector<Step> steps;
  Args command;
  for (size_t i = 0; i <= words.size(); ++i) {
    if (i < words.size() && words[i] != "+") {
      command.push_back(words[i]);
      continue;
    }
    if (command.empty()) throw UsageError{"'+' must stand between two commands"};
    const std::string& name = command[0];
    const CommandInfo* info = FindCommand(name);
    if (info == nullptr) throw UsageError{"unknown command '" + name + "'"};
    if (info->parse == nullptr) throw UsageError{"'" + name + "' runs alone: it cannot be joined with '+'", name};
    const int given = static_cast<int>(command.size()) - 1;
    if (given < info->min_args || (info->max_args >= 0 && given > info->max_args)) {
      throw UsageError{"usage: velnor " + Synopsis(*info), name};
    }
    try {
      steps.push_back(info->parse(Args(command.begin() + 1, command.end()), invocation));
    } catch (const UsageError& e) {
      throw UsageError{e.message.compare(0, name.size() + 1, name + ":") == 0 ? e.message : name + ": " + e.message,
                       name};
    }
    command.clear();
  }
  return steps;
}

// The reader and tag commands in one session: every command is parsed (its
// arguments checked, a lock confirmed) and every machine number checked
// against the routes before the first call.
int RunChain(const Invocation& invocation, Output& out) {
  const LinkOptions& link = invocation.link;
  if (link.port != 0 && link.usb) throw UsageError{"--port and --usb exclude each other: one link at a time"};
  if (static_cast<int>(link.routes.size()) > kMaxRoutes) {
    throw UsageError{"at most " + std::to_string(kMaxRoutes) + " routes"};
  }
  const std::vector<Step> steps = ParseChain(invocation.words, invocation);
  if (link.port == 0 && !link.usb && link.routes.empty()) {
    throw UsageError{"no link: give --port N, --usb, --route MAC=ADDRESS or --readers"};
  }
  Session session(link, out);
  int result = session.Open();
  if (result != 0) return result;
  for (const Step& step : steps) {
    for (const int mac : step.macs) {
      if (!session.Reaches(mac)) return session.FailUnreached(step.name, mac);
    }
  }
  for (size_t i = 0; result == 0 && i < steps.size(); ++i) {
    if (Interrupted()) {
      out.Message("velnor: interrupted (Ctrl-C) after " + std::to_string(i) + " of " + std::to_string(steps.size()) +
                  " commands");
      return kInterruptedExit;
    }
    result = steps[i].run(session);
  }
  return result;
}

std::string HelpText() {
  std::string text = kUsage;
  text += "Commands:\n";
  for (const CommandInfo& command : kCommands) {
    std::string line = "  " + Synopsis(command);
    line += line.size() < 30 ? std::string(30 - line.size(), ' ') : "\n" + std::string(30, ' ');
    text += line + command.summary + "\n";
  }
  return text + kAfterCommands;
}

std::string CommandHelp(const CommandInfo& command) {
  std::string text = "Usage: velnor " + Synopsis(command) + "\n\n" + command.summary + ".\n";
  if (*command.help) text += "\n" + std::string(command.help) + "\n";
  return text;
}

}  // namespace velnor_cli

#include "commands/command_table.h"

#include "core/interrupt.h"
#include "core/text.h"

namespace velnor_cli {

namespace {

constexpr int kMaxRoutes = 128;  // capacity of the library's route list

const std::vector<CommandInfo> kCommands = {
    {"led", "MAC on|off", "switch the LED",
     "Switches the LED. The library sends all four switches in one byte, so the\n"
     "others go with it as this run holds them (all off at the start); the output\n"
     "says what was sent. Switching the LED ends the automatic bell. Use\n"
     "'switches' to set several.",
     kNeedsLink | kChained, 2, 2, LedCommand},
    {"bell", "MAC on|off", "switch the bell",
     "Switches the bell; the other switches go with it (see 'led'). Switching the\n"
     "bell ends the automatic bell.",
     kNeedsLink | kChained, 2, 2, BellCommand},
    {"autobell", "MAC on|off", "switch the automatic bell",
     "Switches the automatic bell; the other switches go with it (see 'led').", kNeedsLink | kChained, 2, 2,
     AutoBellCommand},
    {"autoread", "MAC on|off", "switch automatic reading",
     "Switches automatic reading; the other switches go with it (see 'led').", kNeedsLink | kChained, 2, 2,
     AutoReadCommand},
    {"switches", "MAC [NAME[=on|off]]...", "set all four switches at once",
     "Sets the four switches (led, bell, autobell, autoread): the ones named go on\n"
     "(or as given with =on or =off), the others off. Example:\n"
     "  velnor --port 3 switches 1 led autoread",
     kNeedsLink | kChained, 1, 5, SwitchesCommand},
    {"reg", "MAC REG VALUE", "set register REG (0..255) to VALUE (0..8)", "", kNeedsLink | kChained, 3, 3, RegCommand},
    {"version", "MAC", "show the reader's version text", "", kNeedsLink | kChained, 1, 1, VersionCommand},
    {"set-mac",
     "MAC NEW",
     "give reader MAC the machine number NEW",
     "Gives the reader a new machine number; it answers this request from its old\n"
     "one. Through a route, NEW 0 is refused unless --force is given: routes take\n"
     "1..255, so the reader could then be renumbered only over serial or USB.",
     kNeedsLink | kChained,
     2,
     2,
     SetMacCommand,
     {{"--force", nullptr, "set-mac to 0 even through a route"}}},
    {"get-mac", "", "ask machine number 255 which reader answers",
     "Asks machine number 255 who answers; every reader answers it with its own\n"
     "number, so use it with one reader on the line. Over the network it needs a\n"
     "route of its own: --route 255=ADDR.",
     kNeedsLink | kChained, 0, 0, GetMacCommand},
    {"reset-net", "MAC", "reset the reader's network interface", "", kNeedsLink | kChained, 1, 1, ResetNetCommand},
    {"uids", "MAC...", "identifiers of the tags in the field",
     "One 16-digit identifier a line. MAC may be a list or range (1,5-9); with\n"
     "several readers each list follows its label, every reader is asked even\n"
     "after one failed, and the exit status is the first failure's.",
     kNeedsLink | kChained, 1, -1, UidsCommand},
    {"read", "MAC BLOCK", "read a 4-byte block and its status", "", kNeedsLink | kChained, 2, 2, ReadCommand},
    {"write", "MAC BLOCK HEX", "write 4 bytes to a block", "", kNeedsLink | kChained, 3, -1, WriteCommand},
    {"lock",
     "MAC BLOCK",
     "lock a block (asks first)",
     "Locks a block for good. On a terminal it asks first; elsewhere it needs\n"
     "--yes.",
     kNeedsLink | kChained,
     2,
     2,
     LockCommand,
     {{"--yes", nullptr, "lock without asking"}}},
    {"read-range", "MAC FIRST COUNT", "read blocks FIRST..FIRST+COUNT-1 as a table",
     "Reads the blocks one by one (each tried up to 11 times, as the library's\n"
     "runs do) and shows them as a hex and text table, four blocks a row, with\n"
     "the blocks whose status is not 0 at the row's end. A run that stops shows\n"
     "the blocks it read and where it stopped.",
     kNeedsLink | kChained, 3, 3, ReadRangeCommand},
    {"write-range", "MAC FIRST HEX...", "write whole blocks from FIRST on (ending at 242)",
     "Writes the blocks one by one with the library's run (each tried up to 11\n"
     "times); a run that stops says which blocks were written.",
     kNeedsLink | kChained, 3, -1, WriteRangeCommand},
    {"dump", "MAC", "read the tag's whole memory (blocks 0..243) as a table", "", kNeedsLink | kChained, 1, 1,
     DumpCommand},
    {"scan", "[MACS]", "ask every machine number on a serial or USB link",
     "Asks machine number 255 who answers, then each machine number of MACS\n"
     "(default 0-254; a list or range like 1-30) for its version, with progress,\n"
     "and lists who answered. Each number that does not answer costs the\n"
     "version's wait (on serial 0.3 s, and as long again before the next).",
     kNeedsLink | kChained, 0, 1, ScanCommand},
    {"sweep", "READERS...", "find and check many network readers at once",
     "For each reader (an address, a range such as 10.1.2.0/28 or 10.1.2.5-40,\n"
     "or a file of 'ADDRESS [MAC] [LABEL]' lines): its machine number (asked on\n"
     "255), version and reply time, or why it does not answer; one line (or JSON\n"
     "object) per reader with its address, then a summary. Readers are served\n"
     "--workers at a time, each worker a process with a library of its own.",
     0, 0, -1, SweepCommand},
    {"monitor",
     "ADDRESS",
     "relay a host program's exchanges with a network reader and show them",
     "Listens on port 5010 of the --listen address and relays every connection to\n"
     "port 5010 of the reader ADDRESS, printing each exchange decoded as it\n"
     "happens. Point the host program's route at the listening address. On Linux,\n"
     "'monitor serial DEVICE' relays a serial port: the host opens the\n"
     "pseudo-terminal it prints. Ctrl-C stops it.",
     0,
     1,
     2,
     MonitorCommand,
     {{"--listen", "ADDRESS", "where the monitor listens (default 127.0.0.1; 'auto': a free loopback address)"},
      {"--exchanges", "N", "the monitor stops after N exchanges"}}},
    {"ports", "", "list the serial ports",
     "Lists the serial ports the tool finds (Windows: the system's COM ports;\n"
     "Linux: serial devices with hardware behind them, USB serial adapters and\n"
     "the VELNOR_COM<n> variables) with the --port to use for each.",
     0, 0, 0, PortsCommand},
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

Step SessionStep(std::vector<int> macs, std::function<int(Session&)> run) {
  return {std::move(macs), [run](Context& context) { return run(context.session()); }};
}

Context::Context(const Invocation& invocation, Output& out) : invocation_(invocation), out_(out) {}

Context::~Context() = default;

const std::string* Context::Value(const char* name) const {
  const std::string* value = nullptr;
  for (const GivenOption& given : invocation_.options) {
    if (std::string(given.option->name) == name) value = &given.value;
  }
  return value;
}

int Context::OpenSession() {
  if (!session_) {
    session_ = std::make_unique<Session>(invocation_.link, out_);
    open_result_ = session_->Open();
  }
  return open_result_;
}

std::vector<Step> ParseChain(const Args& words, Context& context) {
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
    const bool chained = (info->flags & kChained) != 0;
    if (!chained && command.size() < words.size()) {
      throw UsageError{"'" + name + "' runs alone: it cannot be joined with '+'", name};
    }
    const int given = static_cast<int>(command.size()) - 1;
    if (given < info->min_args || (info->max_args >= 0 && given > info->max_args)) {
      throw UsageError{"usage: velnor " + Synopsis(*info), name};
    }
    context.set_args(Args(command.begin() + 1, command.end()));
    // A chained command's errors name it: the line may hold several.
    try {
      steps.push_back(info->handler(context));
    } catch (const UsageError& e) {
      if (!chained) throw;
      throw UsageError{e.message.compare(0, name.size() + 1, name + ":") == 0 ? e.message : name + ": " + e.message,
                       name};
    }
    steps.back().command = info;
    command.clear();
  }
  return steps;
}

// Every command is parsed (its arguments checked, a lock confirmed) and
// every machine number checked against the routes before the first call.
int RunLine(const Invocation& invocation, Output& out) {
  const LinkOptions& link = invocation.link;
  const CommandInfo* first = FindCommand(invocation.words[0]);
  if (first != nullptr && (first->flags & kNeedsLink) != 0) {
    if (link.port != 0 && link.usb) throw UsageError{"--port and --usb exclude each other: one link at a time"};
    if (static_cast<int>(link.routes.size()) > kMaxRoutes) {
      throw UsageError{"at most " + std::to_string(kMaxRoutes) + " routes"};
    }
  }
  Context context(invocation, out);
  const std::vector<Step> steps = ParseChain(invocation.words, context);
  bool needs_link = false;
  for (const Step& step : steps) needs_link = needs_link || (step.command->flags & kNeedsLink) != 0;
  if (needs_link) {
    if (link.port == 0 && !link.usb && link.routes.empty()) {
      throw UsageError{"no link: give --port N, --usb, --route MAC=ADDRESS or --readers"};
    }
    const int result = context.OpenSession();
    if (result != 0) return result;
    Session& session = context.session();
    for (const Step& step : steps) {
      for (const int mac : step.macs) {
        if (!session.Reaches(mac)) return session.FailUnreached(step.command->name, mac);
      }
    }
  }
  int result = 0;
  for (size_t i = 0; result == 0 && i < steps.size(); ++i) {
    if (Interrupted()) {
      out.Message("velnor: interrupted (Ctrl-C) after " + std::to_string(i) + " of " + std::to_string(steps.size()) +
                  " commands");
      return kInterruptedExit;
    }
    result = steps[i].run(context);
  }
  return result;
}

}  // namespace velnor_cli

#include "commands/command_line.h"

#include "commands/command_table.h"
#include "core/text.h"
#include "sweep/workers.h"

namespace velnor_cli {

namespace {

constexpr int kMaxWorkers = 256;

// An option of the run, and what it does to the invocation.
struct RunOption {
  Option option;
  void (*apply)(const std::string& value, Invocation* invocation);
  bool ends_line = false;  // the rest of the line is not read
};

struct OptionGroup {
  const char* title;  // nullptr: not shown
  std::vector<RunOption> options;
};

// --port takes a number, "COMn", or on Linux a device path.
void SetPort(const std::string& value, Invocation* invocation) {
  LinkOptions& link = invocation->link;
  if (link.port != 0) throw UsageError{"--port given twice"};
#ifndef _WIN32
  if (!value.empty() && value[0] == '/') {
    link.port = kDevicePathPort;
    link.device = value;
    return;
  }
#endif
  const bool com = value.size() > 3 && (value.compare(0, 3, "COM") == 0 || value.compare(0, 3, "com") == 0);
  link.port = static_cast<int>(ParseNumber(com ? value.substr(3) : value, "--port", 1, kMaxPort));
}

void AddRoute(const std::string& value, Invocation* invocation) {
  const auto route = ParseRoute(value);
  for (const Route& routed : invocation->link.routes) {
    if (routed.mac == route.first) {
      throw UsageError{"machine number " + std::to_string(route.first) +
                       " is routed twice (for several readers with one number, use --readers)"};
    }
  }
  invocation->link.routes.push_back({route.first, route.second});
}

const std::vector<OptionGroup>& RunOptions() {
  static const std::vector<OptionGroup> groups = {
      {"Link (at least one, for the reader and tag commands)",
       {{{"--port", "N|DEVICE",
          "serial port COMn, N 1.." + std::to_string(kMaxPort) +
              " (on Linux the device named by the variable VELNOR_COM<N>, else /dev/ttyS<N-1>; or a device path "
              "such as /dev/ttyUSB0)"},
         SetPort},
        {{"--usb", nullptr, "the USB reader, through the vendor's USBXpress library"},
         [](const std::string&, Invocation* invocation) { invocation->link.usb = true; }},
        {{"--route", "MAC=ADDR",
          "requests for machine number MAC (1..255) go over TCP to port 5010 of the IPv4 address ADDR; repeatable; "
          "routed machine numbers use the network with or without a link"},
         AddRoute}}},
      {"Many readers",
       {{{"--readers", "READERS",
          "run the commands on every reader: an address, a range (10.1.2.0/28, 10.1.2.5-40) or a file of readers "
          "(one 'ADDRESS [MAC] [LABEL]' a line); repeatable. MAC '@' in a command is each reader's machine number"},
         [](const std::string& value, Invocation* invocation) { invocation->readers.push_back(value); }},
        {{"--workers", "N",
          "readers served at once (worker processes), 1.." + std::to_string(kMaxWorkers) + "; default " +
              std::to_string(kDefaultWorkers)},
         [](const std::string& value, Invocation* invocation) {
           invocation->workers = static_cast<int>(ParseNumber(value, "--workers", 1, kMaxWorkers));
         }}}},
      {"Output and help",
       {{{"--json", nullptr, "one JSON object per command on standard output (usage errors too)"},
         [](const std::string&, Invocation* invocation) { invocation->json = true; }},
        {{"--trace", nullptr,
          "every request and reply frame of the run, decoded, with times, on standard error (with --json: in each "
          "object)"},
         [](const std::string&, Invocation* invocation) { invocation->link.trace = true; }},
        {{"--version", nullptr, "the tool's version and the library it loaded"},
         [](const std::string&, Invocation* invocation) { invocation->words = {"--version"}; },
         true},
        {{"--help", nullptr, "this text; 'velnor help COMMAND' tells more of one", "-h"},
         [](const std::string&, Invocation* invocation) { invocation->words = {"help"}; },
         true}}},
      {nullptr,
       {{{"--worker", nullptr, ""}, [](const std::string&, Invocation* invocation) { invocation->worker = true; }}}},
  };
  return groups;
}

// `arg` names the option: "--port", "--port=3", "-h".
bool Names(const Option& option, const std::string& arg) {
  if (option.short_name != nullptr && arg == option.short_name) return true;
  const std::string name = option.name;
  return arg == name ||
         (option.value != nullptr && arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0);
}

std::string OptionValue(const std::string& arg, const Option& option, int argc, char** argv, int* i) {
  const std::string name = option.name;
  if (arg.size() > name.size()) return arg.substr(name.size() + 1);
  if (*i + 1 >= argc) throw UsageError{name + " needs a value"};
  return argv[++*i];
}

const RunOption* FindRunOption(const std::string& arg) {
  for (const OptionGroup& group : RunOptions()) {
    for (const RunOption& run : group.options) {
      if (Names(run.option, arg)) return &run;
    }
  }
  return nullptr;
}

const Option* FindCommandOption(const std::string& arg) {
  for (const CommandInfo& command : Commands()) {
    for (const Option& option : command.options) {
      if (Names(option, arg)) return &option;
    }
  }
  return nullptr;
}

// The options of one command, once each, in the order of the table.
std::vector<const Option*> CommandOptions() {
  std::vector<const Option*> options;
  for (const CommandInfo& command : Commands()) {
    for (const Option& option : command.options) {
      if (FindCommandOption(option.name) == &option) options.push_back(&option);
    }
  }
  return options;
}

constexpr size_t kOptionColumn = 21;
constexpr size_t kCommandColumn = 30;
constexpr size_t kWidth = 76;

// `head` in the first column, `text` from `column` on, wrapped at `width`.
std::string Row(const std::string& head, const std::string& text, size_t column, size_t width = kWidth) {
  std::string out = "  " + head;
  out += out.size() < column ? std::string(column - out.size(), ' ') : "\n" + std::string(column, ' ');
  size_t filled = column;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (filled > column && filled + 1 + word.size() > width) {
      out += "\n" + std::string(column, ' ');
      filled = column;
    }
    if (filled > column) {
      out += " ";
      ++filled;
    }
    out += word;
    filled += word.size();
    start = end + 1;
  }
  return out + "\n";
}

std::string OptionRow(const Option& option) {
  const std::string head = std::string(option.short_name ? std::string(option.short_name) + ", " : "") + option.name +
                           (option.value ? std::string(" ") + option.value : "");
  return Row(head, option.help, kOptionColumn);
}

// "monitor ADDRESS [--listen ADDRESS] [--exchanges N]"
std::string Usage(const CommandInfo& command) {
  std::string usage = Synopsis(command);
  for (const Option& option : command.options) {
    usage += std::string(" [") + option.name + (option.value ? std::string(" ") + option.value : "") + "]";
  }
  return usage;
}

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

}  // namespace

Invocation ReadLine(int argc, char** argv) {
  Invocation invocation;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A word starting with '-' and a digit is a (negative) number for the
    // range check to refuse.
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
    if (!is_option) {
      invocation.words.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (const RunOption* run = FindRunOption(arg)) {
      run->apply(run->option.value ? OptionValue(arg, run->option, argc, argv, &i) : "", &invocation);
      if (run->ends_line) return invocation;
    } else if (const Option* own = FindCommandOption(arg)) {
      invocation.options.push_back({own, own->value ? OptionValue(arg, *own, argc, argv, &i) : ""});
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  return invocation;
}

bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

std::string HelpText() {
  std::string text =
      "Usage: velnor [LINK]... [OPTION]... COMMAND ARGS... [+ COMMAND ARGS...]\n"
      "       velnor [OPTION]... --readers READERS COMMAND ARGS... [+ COMMAND ARGS...]\n"
      "       velnor [OPTION]... sweep READERS...\n"
      "       velnor " +
      Usage(*FindCommand("monitor")) +
      "\n"
      "       velnor ports | velnor help [COMMAND] | velnor --version\n"
      "\n"
      "Drives VELNOR tag readers through the VELNOR library, one command per\n"
      "library call, and says why a reader does not answer.\n"
      "\n";
  for (const OptionGroup& group : RunOptions()) {
    if (group.title == nullptr) continue;
    text += std::string(group.title) + ":\n";
    for (const RunOption& run : group.options) text += OptionRow(run.option);
  }
  text += "Options of one command:\n";
  for (const Option* option : CommandOptions()) text += OptionRow(*option);
  text += "\nCommands:\n";
  // A summary is one line, however long.
  for (const CommandInfo& command : Commands()) {
    text += Row(Synopsis(command), command.summary, kCommandColumn, std::string::npos);
  }
  return text + kAfterCommands;
}

std::string CommandHelp(const CommandInfo& command) {
  std::string text = "Usage: velnor " + Usage(command) + "\n\n" + command.summary + ".\n";
  if (*command.help) text += "\n" + std::string(command.help) + "\n";
  if (!command.options.empty()) {
    text += "\nOptions:\n";
    for (const Option& option : command.options) text += OptionRow(option);
  }
  return text;
}

}  // namespace velnor_cli

// velnor: command-line tool for VELNOR tag readers. main reads the options,
// looks the command up in the table and runs it: the reader and tag
// commands in one session over the link the options name (or on every reader
// of --readers), the others on their own. The exit status is the library's
// result code, or one of the tool's own (output.h).
#include <cstdio>
#include <set>
#include <string>

#include "commands/command_table.h"
#include "core/interrupt.h"
#include "core/text.h"
#include "core/version_info.h"
#include "velnor.h"

namespace velnor_cli {
namespace {

constexpr int kMaxWorkers = 256;

std::string OptionValue(const std::string& arg, const std::string& name, int argc, char** argv, int* i) {
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) return arg.substr(name.size() + 1);
  if (*i + 1 >= argc) throw UsageError{name + " needs a value"};
  return argv[++*i];
}

bool IsOption(const std::string& arg, const char* name) {
  const size_t length = std::char_traits<char>::length(name);
  return arg == name || (arg.size() > length && arg.compare(0, length + 1, std::string(name) + "=") == 0);
}

// --port takes a number, "COMn", or on Linux a device path.
void ParsePort(const std::string& value, LinkOptions* link) {
  if (link->port != 0) throw UsageError{"--port given twice"};
#ifndef _WIN32
  if (!value.empty() && value[0] == '/') {
    link->port = kDevicePathPort;
    link->device = value;
    return;
  }
#endif
  const bool com = value.size() > 3 && (value.compare(0, 3, "COM") == 0 || value.compare(0, 3, "com") == 0);
  link->port = static_cast<int>(ParseNumber(com ? value.substr(3) : value, "--port", 1, kMaxPort));
}

// The tool's version (the project's, which lives in velnor.h) and the header
// it was built with; the library file it loaded, with the file version its
// resource gives on Windows.
int PrintVersion(bool json) {
  const LibraryFile library = LoadedLibrary();
  if (json) {
    Json out = {{"command", "--version"},
                {"ok", true},
                {"result", 0},
                {"tool", VELNOR_CLI_VERSION},
                {"header", VELNOR_VERSION_STRING},
                {"library", library.path}};
    if (!library.version.empty()) out["library_file_version"] = library.version;
    WriteStdout(JsonLine(out) + "\n");
    return 0;
  }
  std::string text = std::string("velnor ") + VELNOR_CLI_VERSION + " (library header " + VELNOR_VERSION_STRING + ")\n";
  if (!library.path.empty()) {
    text += "library: " + library.path + (library.version.empty() ? "" : ", file version " + library.version) + "\n";
  }
  WriteStdout(text);
  return 0;
}

Invocation ReadLine(int argc, char** argv) {
  Invocation invocation;
  bool options_done = false;
  std::set<int> routed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options may stand anywhere; a word starting with '-' and a digit is a
    // (negative) number for the range check to refuse.
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
    if (!is_option) {
      invocation.words.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      invocation.words = {"help"};
      return invocation;
    } else if (arg == "--version") {
      invocation.words = {"--version"};
      return invocation;
    } else if (arg == "--json") {
      invocation.json = true;
    } else if (arg == "--trace") {
      invocation.link.trace = true;
    } else if (arg == "--yes") {
      invocation.yes = true;
    } else if (arg == "--force") {
      invocation.force = true;
    } else if (arg == "--worker") {
      invocation.worker = true;
    } else if (arg == "--usb") {
      invocation.link.usb = true;
    } else if (IsOption(arg, "--port")) {
      ParsePort(OptionValue(arg, "--port", argc, argv, &i), &invocation.link);
    } else if (IsOption(arg, "--route")) {
      const auto route = ParseRoute(OptionValue(arg, "--route", argc, argv, &i));
      if (!routed.insert(route.first).second) {
        throw UsageError{"machine number " + std::to_string(route.first) +
                         " is routed twice (for several readers with one number, use --readers)"};
      }
      invocation.link.routes.push_back({route.first, route.second});
    } else if (IsOption(arg, "--readers")) {
      invocation.readers.push_back(OptionValue(arg, "--readers", argc, argv, &i));
    } else if (IsOption(arg, "--workers")) {
      invocation.workers =
          static_cast<int>(ParseNumber(OptionValue(arg, "--workers", argc, argv, &i), "--workers", 1, kMaxWorkers));
    } else if (IsOption(arg, "--listen")) {
      invocation.listen = OptionValue(arg, "--listen", argc, argv, &i);
    } else if (IsOption(arg, "--exchanges")) {
      invocation.exchanges =
          static_cast<int>(ParseNumber(OptionValue(arg, "--exchanges", argc, argv, &i), "--exchanges", 1, 1000000));
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  return invocation;
}

int Run(const Invocation& invocation, Output& out) {
  const Args& words = invocation.words;
  if (invocation.worker) return RunWorker(invocation);
  if (words.empty()) throw UsageError{"no command given"};
  if (words[0] == "--version") return PrintVersion(invocation.json);
  if (words[0] == "help") {
    if (words.size() == 1) {
      WriteStdout(HelpText());
      return 0;
    }
    const CommandInfo* command = FindCommand(words[1]);
    if (command == nullptr || words.size() > 2) throw UsageError{"help: no command '" + words[1] + "'"};
    WriteStdout(CommandHelp(*command));
    return 0;
  }
  const CommandInfo* command = FindCommand(words[0]);
  if (command != nullptr && command->run != nullptr) {
    const int given = static_cast<int>(words.size()) - 1;
    if (given < command->min_args || (command->max_args >= 0 && given > command->max_args)) {
      throw UsageError{std::string("usage: velnor ") + command->name + " " + command->synopsis, command->name};
    }
    return command->run(invocation, Args(words.begin() + 1, words.end()));
  }
  if (!invocation.readers.empty()) return RunOnReaders(invocation, out);
  return RunChain(invocation, out);
}

// --json anywhere before "--" asks for JSON, also for the errors found
// while the line is read.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

int UsageFailure(const UsageError& e, bool json) {
  if (json) {
    try {
      WriteStdout(
          JsonLine(FailureObject(
              FailureReport(e.command, kUsageExit).Meaning("bad command line; nothing was sent").Detail(e.message))) +
          "\n");
    } catch (const OutputFailed&) {
      // The message below says what matters.
    }
  }
  std::fprintf(stderr, "velnor: %s\nTry 'velnor --help'.\n", e.message.c_str());
  return kUsageExit;
}

}  // namespace
}  // namespace velnor_cli

int main(int argc, char** argv) {
  using namespace velnor_cli;
  const bool json = WantsJson(argc, argv);
  try {
    Invocation invocation = ReadLine(argc, argv);
    invocation.json = json;
    if (!invocation.worker) CatchInterrupts();
    Output out(json ? Output::Mode::kJson : Output::Mode::kText);
    return Run(invocation, out);
  } catch (const UsageError& e) {
    return UsageFailure(e, json);
  } catch (const OutputFailed& e) {
    std::fprintf(stderr, "velnor: cannot write to standard output: %s\n", e.reason.c_str());
    return kOutputFailedExit;
  }
}

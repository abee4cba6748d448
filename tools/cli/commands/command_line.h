// command_line.h - what the command line says. The options of the run (the
// link, many readers, the output) stand in one table here, the options of
// one command in its row of the command table; the line is read from these
// tables and the usage text is made from them. A command's own options are
// only carried to it: the command parses their values itself.
#ifndef VELNOR_CLI_COMMANDS_COMMAND_LINE_H
#define VELNOR_CLI_COMMANDS_COMMAND_LINE_H

#include <string>
#include <vector>

#include "session/session.h"

namespace velnor_cli {

using Args = std::vector<std::string>;

// An option, as the line is read by it and the usage text shows it.
struct Option {
  const char* name;                  // "--port"
  const char* value;                 // what it takes, "N|DEVICE"; nullptr: nothing
  std::string help;                  // one paragraph; empty: not shown (--worker)
  const char* short_name = nullptr;  // "-h"
};

// An option of a command, as the line gave it.
struct GivenOption {
  const Option* option;  // in the command's row
  std::string value;     // empty for an option that takes none
};

// The command line, read: the options of the run, the commands' own
// options, and the words (the commands and their arguments).
struct Invocation {
  LinkOptions link;
  bool json = false;
  std::vector<std::string> readers;  // --readers: addresses, ranges, files
  int workers = 0;                   // --workers; 0: the default
  bool worker = false;               // a sweep's worker process
  std::vector<GivenOption> options;  // for the commands that take them
  Args words;
};

// Options may stand anywhere; "--" ends them. -h, --help and --version end
// the line: its words become "help" or "--version".
Invocation ReadLine(int argc, char** argv);

// --json anywhere before "--": asked for JSON, also for the errors found
// while the line is read.
bool WantsJson(int argc, char** argv);

// The usage text of --help and 'velnor help'; one command's for 'help NAME'.
struct CommandInfo;
std::string HelpText();
std::string CommandHelp(const CommandInfo& command);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_COMMANDS_COMMAND_LINE_H

// The table of commands: each command's name, arguments, help and the
// function that parses it. Reader and tag commands ("chain" commands) are
// parsed into steps that run one after the other in one session, joined with
// '+'; the others (ports, sweep, monitor) run on their own.
#ifndef VELNOR_CLI_COMMANDS_COMMAND_TABLE_H
#define VELNOR_CLI_COMMANDS_COMMAND_TABLE_H

#include <functional>
#include <string>
#include <vector>

#include "session/session.h"

namespace velnor_cli {

using Args = std::vector<std::string>;

// Everything the command line says, options and commands.
struct Invocation {
  LinkOptions link;
  bool json = false;
  bool yes = false;                  // --yes: no question before a lock
  bool force = false;                // --force: set-mac 0 through a route
  std::vector<std::string> readers;  // --readers: addresses, ranges, files
  int workers = 0;                   // --workers; 0: the default
  std::string listen;                // monitor --listen
  int exchanges = 0;                 // monitor --exchanges; 0: until Ctrl-C
  bool worker = false;               // a sweep's worker process
  Args words;                        // the commands and their arguments
};

// One parsed command, ready to run.
struct Step {
  std::string name;
  // The machine numbers it sends to, checked against the routes and the
  // link before anything is sent; empty when it checks for itself.
  std::vector<int> macs;
  std::function<int(Session&)> run;
};

struct CommandInfo {
  const char* name;
  const char* synopsis;  // its arguments
  const char* summary;   // one line for --help
  const char* help;      // more, for 'velnor help NAME'
  int min_args;
  int max_args;  // -1: no limit
  // A chain command: its parser, which checks every argument.
  Step (*parse)(const Args& args, const Invocation& invocation);
  // A command that runs on its own: returns the exit status.
  int (*run)(const Invocation& invocation, const Args& args);
};

const std::vector<CommandInfo>& Commands();
const CommandInfo* FindCommand(const std::string& name);

// The commands of the line, split at '+', each checked by its parser.
std::vector<Step> ParseChain(const Args& words, const Invocation& invocation);

// Runs the commands of the line in one session over its link; the exit
// status.
int RunChain(const Invocation& invocation, Output& out);

// The usage text of --help and 'velnor help'; one command's for 'help NAME'.
std::string HelpText();
std::string CommandHelp(const CommandInfo& command);

// Parsers and runners, each in the file of its group.
Step ParseLed(const Args&, const Invocation&);
Step ParseBell(const Args&, const Invocation&);
Step ParseAutoBell(const Args&, const Invocation&);
Step ParseAutoRead(const Args&, const Invocation&);
Step ParseSwitches(const Args&, const Invocation&);
Step ParseReg(const Args&, const Invocation&);
Step ParseVersion(const Args&, const Invocation&);
Step ParseSetMac(const Args&, const Invocation&);
Step ParseGetMac(const Args&, const Invocation&);
Step ParseResetNet(const Args&, const Invocation&);
Step ParseUids(const Args&, const Invocation&);
Step ParseRead(const Args&, const Invocation&);
Step ParseWrite(const Args&, const Invocation&);
Step ParseLock(const Args&, const Invocation&);
Step ParseReadRange(const Args&, const Invocation&);
Step ParseWriteRange(const Args&, const Invocation&);
Step ParseDump(const Args&, const Invocation&);
Step ParseScan(const Args&, const Invocation&);
int RunPorts(const Invocation&, const Args&);
int RunSweep(const Invocation&, const Args&);
int RunMonitor(const Invocation&, const Args&);

// The commands of the line on every reader of --readers, each served by a
// worker process; and the worker process itself (velnor --worker), which
// serves the readers it is given one at a time.
int RunOnReaders(const Invocation& invocation, Output& out);
int RunWorker(const Invocation& invocation);

// Arguments every group reads alike.
int MacArgument(const std::string& text);
int BlockArgument(const std::string& text);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_COMMANDS_COMMAND_TABLE_H

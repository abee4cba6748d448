// command_table.h - the table of commands: a row per command with its
// arguments, its help, its own options, what it needs and its handler. A
// handler gets one Context, parses the command's arguments and options and
// returns the step that runs it, so that every command of a line is checked
// before the first one runs. Commands joined with '+' run one after the other
// in one session over the line's link.
#ifndef VELNOR_CLI_COMMANDS_COMMAND_TABLE_H
#define VELNOR_CLI_COMMANDS_COMMAND_TABLE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "core/output.h"
#include "session/session.h"

namespace velnor_cli {

// What a command needs, as flags of its row.
enum CommandFlag : unsigned {
  kNeedsLink = 1,  // a session over --port, --usb or --route (or on every reader of --readers)
  kChained = 2,    // may be joined with '+', and run on every reader of --readers
};

struct CommandInfo;

// What a handler gets: the line, the one Output of the run, the command's
// arguments and options, and the session over the line's link, opened on
// first use.
class Context {
 public:
  Context(const Invocation& invocation, Output& out);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Invocation& invocation() const { return invocation_; }
  Output& out() { return out_; }

  // The arguments of the command being parsed, after its name.
  void set_args(Args args) { args_ = std::move(args); }
  const Args& args() const { return args_; }
  // Whether the line gives the option `name` of the command's row, and the
  // value it gave last (nullptr when not given).
  bool Given(const char* name) const { return Value(name) != nullptr; }
  const std::string* Value(const char* name) const;

  // Opens the session: 0, or the code of the failure it reported. The
  // session stays open until the context ends.
  int OpenSession();
  Session& session() { return *session_; }

 private:
  const Invocation& invocation_;
  Output& out_;
  Args args_;
  std::unique_ptr<Session> session_;
  int open_result_ = 0;
};

// One command, parsed and ready to run.
struct Step {
  // The machine numbers it sends to, checked against the routes and the
  // link before anything is sent; empty when it checks for itself.
  std::vector<int> macs;
  std::function<int(Context&)> run;
  const CommandInfo* command = nullptr;  // its row, set by ParseChain
};

// A step of a command that runs on the session.
Step SessionStep(std::vector<int> macs, std::function<int(Session&)> run);

struct CommandInfo {
  const char* name;
  const char* synopsis;  // its arguments
  const char* summary;   // one line for --help
  const char* help;      // more, for 'velnor help NAME'
  unsigned flags;        // CommandFlag
  int min_args;
  int max_args;  // -1: no limit
  Step (*handler)(Context& context);
  std::vector<Option> options = {};  // its own
};

const std::vector<CommandInfo>& Commands();
const CommandInfo* FindCommand(const std::string& name);
// "read MAC BLOCK"
std::string Synopsis(const CommandInfo& command);

// The commands of `words`, split at '+', each checked by its handler.
std::vector<Step> ParseChain(const Args& words, Context& context);

// Runs the commands of the line; the exit status. Commands that need a link
// run in one session, opened before the first runs.
int RunLine(const Invocation& invocation, Output& out);

// The commands of the line on every reader of --readers, each served by a
// worker process; and the worker process itself (velnor --worker), which
// serves the readers it is given one at a time.
int RunOnReaders(const Invocation& invocation, Output& out);
int RunWorker(const Invocation& invocation, Output& out);

// The handlers, each in the file of its group.
Step LedCommand(Context&);
Step BellCommand(Context&);
Step AutoBellCommand(Context&);
Step AutoReadCommand(Context&);
Step SwitchesCommand(Context&);
Step RegCommand(Context&);
Step VersionCommand(Context&);
Step SetMacCommand(Context&);
Step GetMacCommand(Context&);
Step ResetNetCommand(Context&);
Step UidsCommand(Context&);
Step ReadCommand(Context&);
Step WriteCommand(Context&);
Step LockCommand(Context&);
Step ReadRangeCommand(Context&);
Step WriteRangeCommand(Context&);
Step DumpCommand(Context&);
Step ScanCommand(Context&);
Step SweepCommand(Context&);
Step MonitorCommand(Context&);
Step PortsCommand(Context&);

// Arguments every group reads alike.
int MacArgument(const std::string& text);
int BlockArgument(const std::string& text);

}  // namespace velnor_cli

#endif  // VELNOR_CLI_COMMANDS_COMMAND_TABLE_H

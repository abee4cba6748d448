// child_process.h - a worker process: this program started again with other
// arguments, spoken to one line at a time through its standard input and
// output. Its standard error is the parent's.
#ifndef VELNOR_CLI_SWEEP_CHILD_PROCESS_H
#define VELNOR_CLI_SWEEP_CHILD_PROCESS_H

#include <memory>
#include <string>
#include <vector>

namespace velnor_cli {

// A line from a worker may be this long at most (a dump with its trace is
// far less); a longer one is taken for a broken worker.
constexpr size_t kMaxWorkerLine = 64 * 1024 * 1024;

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Starts this program's own executable with `args`; nullptr and *error
  // when it cannot.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, std::string* error);
  // Writes `line` and a newline; false when the worker is gone.
  virtual bool WriteLine(const std::string& line) = 0;
  // The next line, without its newline; false at the end of its output.
  virtual bool ReadLine(std::string* line) = 0;
  // Ends the worker at once (interrupted runs).
  virtual void Kill() = 0;
  // Closes its input, so that it ends, and waits for it.
  virtual void Finish() = 0;
};

// For the calling thread of the parent: a write to a worker that has gone
// fails instead of ending the parent (SIGPIPE on Linux). Other threads keep
// the signal, so that `velnor sweep ... | head` ends quietly as usual.
void ShieldThreadFromBrokenPipes();

}  // namespace velnor_cli

#endif  // VELNOR_CLI_SWEEP_CHILD_PROCESS_H

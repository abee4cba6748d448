// Programs the tools start, and this program's own stop requests:
// child_process_posix.cpp and child_process_win32.cpp implement them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace asio {
class io_context;
}

namespace velnor::tools {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A line from a worker may be this long at most (a CLI sweep's dump with its
// trace is far less); a longer one is taken for a broken worker.
constexpr size_t kMaxWorkerLine = 64 * 1024 * 1024;

class ChildProcess {
 public:
  // This program started again with `args`, spoken to a line at a time
  // through its standard input and output; its standard error is this
  // program's. nullptr with *error when it cannot start.
  static std::unique_ptr<ChildProcess> StartWorker(const std::vector<std::string>& args, std::string* error);
  // COMMAND ARGS..., the command found on the PATH, with `added` in its
  // environment (on Windows set in this program's environment too) and this
  // program's standard streams. nullptr with *error when it cannot run.
  static std::unique_ptr<ChildProcess> StartCommand(const std::vector<std::string>& command, const Environment& added,
                                                    std::string* error);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // A worker's lines: writes `line` and a newline, false when the worker is
  // gone; reads the next line without its newline, false at the end of its
  // output.
  bool WriteLine(const std::string& line);
  bool ReadLine(std::string* line);

  // Asks the child to end: SIGTERM on POSIX; nothing on Windows, where a
  // console program has had the same Ctrl-C as this one.
  void Stop();
  // Ends it at once.
  void Kill();
  // Closes its input, so that a worker ends, and waits until it has ended.
  void Finish();
  // Calls `ended` on the loop of `io` once the child has ended, with its exit
  // status (on POSIX 128 + the signal when a signal ended it).
  void WatchEnd(asio::io_context& io, std::function<void(int status)> ended);

 private:
  struct Platform;
  explicit ChildProcess(std::unique_ptr<Platform> platform);
  // A worker's pipes: what one read gives (0 at the end, -1 on failure), and
  // a whole write.
  long ReadSome(char* into, size_t size);
  bool WriteAll(const std::string& text);

  std::unique_ptr<Platform> platform_;
  std::string buffer_;  // a worker's output after the last line
};

// For the calling thread: a write to a worker that has gone fails instead of
// ending this program (SIGPIPE on POSIX). Other threads keep the signal, so
// that `program | head` ends quietly as usual.
void ShieldThreadFromBrokenPipes();

// Calls `requested` on the loop of `io` for each request to stop this
// program: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break and
// closing the console on Windows. One at a time in a process.
class StopRequests {
 public:
  StopRequests(asio::io_context& io, std::function<void()> requested);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  // Starts watching; false with *error when it cannot.
  bool Start(std::string* error);

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
};

}  // namespace velnor::tools

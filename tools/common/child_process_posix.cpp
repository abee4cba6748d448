// Child processes on POSIX: started with posix_spawn, their end seen through
// SIGCHLD; stop requests are signals.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cstring>

#include "child_process.h"

extern char** environ;

namespace velnor::tools {

namespace {

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : 1;
}

// The environment of this program with `added` set in it.
std::vector<std::string> EnvironmentWith(const Environment& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const bool replaced = std::any_of(added.begin(), added.end(), [&text](const auto& variable) {
      return text.compare(0, variable.first.size() + 1, variable.first + "=") == 0;
    });
    if (!replaced) entries.push_back(text);
  }
  for (const auto& variable : added) entries.push_back(variable.first + "=" + variable.second);
  return entries;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts `program` (looked up on the PATH when `search`) with `args` as its
// argv and `env` as its environment; its standard input and output are
// `in` and `out` unless they are -1. The child gets the default SIGPIPE and
// SIGINT and no blocked signal, whatever the calling thread has: Ctrl-C on
// the terminal ends it with this program. The error number, 0 once started.
int Spawn(const std::string& program, bool search, const std::vector<std::string>& args,
          const std::vector<std::string>& env, int in, int out, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::vector<char*> argv = Pointers(args);
  const std::vector<char*> envp = Pointers(env);
  const int failed = search ? posix_spawnp(pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
                            : posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed;
}

}  // namespace

struct ChildProcess::Platform {
  pid_t pid = -1;
  int in = -1;   // a worker's standard input, ours to write
  int out = -1;  // its standard output, ours to read
  std::unique_ptr<asio::signal_set> childSignals;
  std::function<void(int)> ended;

  // Reaps the child once it has ended, and otherwise waits for the next
  // SIGCHLD.
  void Watch() {
    int waitStatus = 0;
    if (pid > 0 && waitpid(pid, &waitStatus, WNOHANG) == pid) {
      pid = -1;
      ended(StatusOf(waitStatus));
      return;
    }
    if (pid <= 0) return;
    childSignals->async_wait([this](const asio::error_code& error, int) {
      if (!error) Watch();
    });
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

ChildProcess::~ChildProcess() {
  Finish();
  if (platform_->out >= 0) close(platform_->out);
}

std::unique_ptr<ChildProcess> ChildProcess::StartWorker(const std::vector<std::string>& args, std::string* error) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    *error = std::string("cannot find this program's file: ") + std::strerror(errno);
    return nullptr;
  }
  self[length] = '\0';
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    close(toChild[0]);
    close(toChild[1]);
    return nullptr;
  }
  std::vector<std::string> argv{self};
  argv.insert(argv.end(), args.begin(), args.end());
  auto platform = std::make_unique<Platform>();
  const int failed = Spawn(self, false, argv, EnvironmentWith({}), toChild[0], fromChild[1], &platform->pid);
  close(toChild[0]);
  close(fromChild[1]);
  if (failed != 0) {
    *error = std::string("cannot start ") + self + ": " + std::strerror(failed);
    close(toChild[1]);
    close(fromChild[0]);
    return nullptr;
  }
  platform->in = toChild[1];
  platform->out = fromChild[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(platform)));
}

std::unique_ptr<ChildProcess> ChildProcess::StartCommand(const std::vector<std::string>& command,
                                                         const Environment& added, std::string* error) {
  auto platform = std::make_unique<Platform>();
  const int failed = Spawn(command[0], true, command, EnvironmentWith(added), -1, -1, &platform->pid);
  if (failed != 0) {
    *error = "cannot run " + command[0] + ": " + std::strerror(failed);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(platform)));
}

long ChildProcess::ReadSome(char* into, size_t size) {
  for (;;) {
    const ssize_t got = read(platform_->out, into, size);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

bool ChildProcess::WriteAll(const std::string& text) {
  size_t sent = 0;
  while (sent < text.size() && platform_->in >= 0) {
    const ssize_t wrote = write(platform_->in, text.data() + sent, text.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<size_t>(wrote);
  }
  return sent == text.size();
}

void ChildProcess::Stop() {
  if (platform_->pid > 0) kill(platform_->pid, SIGTERM);
}

void ChildProcess::Kill() {
  if (platform_->pid > 0) kill(platform_->pid, SIGKILL);
}

void ChildProcess::Finish() {
  if (platform_->in >= 0) close(platform_->in);
  platform_->in = -1;
  if (platform_->pid > 0) {
    int waitStatus = 0;
    while (waitpid(platform_->pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    platform_->pid = -1;
  }
}

void ChildProcess::WatchEnd(asio::io_context& io, std::function<void(int status)> ended) {
  Platform* platform = platform_.get();
  platform->ended = std::move(ended);
  // Watching starts before the first look, so that no end goes unseen.
  platform->childSignals = std::make_unique<asio::signal_set>(io, SIGCHLD);
  asio::post(io, [platform] { platform->Watch(); });
}

void ShieldThreadFromBrokenPipes() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

struct StopRequests::Platform {
  Platform(asio::io_context& io, std::function<void()> requested) : signals(io), requested(std::move(requested)) {}
  void Wait() {
    signals.async_wait([this](const asio::error_code& error, int) {
      if (error) return;
      requested();
      Wait();
    });
  }
  asio::signal_set signals;
  std::function<void()> requested;
};

StopRequests::StopRequests(asio::io_context& io, std::function<void()> requested)
    : platform_(std::make_unique<Platform>(io, std::move(requested))) {}

StopRequests::~StopRequests() = default;

bool StopRequests::Start(std::string* error) {
  asio::error_code code;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    platform_->signals.add(signal, code);
    if (code) {
      *error = "cannot catch signal " + std::to_string(signal) + ": " + code.message();
      return false;
    }
  }
  // A peer that has gone never ends this program either.
  ::signal(SIGPIPE, SIG_IGN);
  platform_->Wait();
  return true;
}

}  // namespace velnor::tools

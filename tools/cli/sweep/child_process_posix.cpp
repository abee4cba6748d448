#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "sweep/child_process.h"

extern char** environ;

namespace velnor_cli {

namespace {

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ~PosixChild() override {
    Finish();
    if (out_ >= 0) close(out_);
  }

  bool WriteLine(const std::string& line) override {
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size() && in_ >= 0) {
      const ssize_t wrote = write(in_, text.data() + sent, text.size() - sent);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      sent += static_cast<size_t>(wrote);
    }
    return sent == text.size();
  }

  bool ReadLine(std::string* line) override {
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        *line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      if (buffer_.size() > kMaxWorkerLine) return false;
      char chunk[65536];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  void Kill() override {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  void Finish() override {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  pid_t pid_;
  int in_;
  int out_;
  std::string buffer_;
};

}  // namespace

void ShieldThreadFromBrokenPipes() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    *error = std::string("cannot find this program's file: ") + std::strerror(errno);
    return nullptr;
  }
  self[length] = '\0';
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    close(to_child[0]);
    close(to_child[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // The worker gets the default SIGPIPE and SIGINT back and no signal
  // blocked, whatever its parent thread has: Ctrl-C on the terminal ends it
  // with the parent.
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
  std::vector<char*> argv{self};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(to_child[0]);
  close(from_child[1]);
  if (failed != 0) {
    *error = std::string("cannot start ") + self + ": " + std::strerror(failed);
    close(to_child[1]);
    close(from_child[0]);
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid, to_child[1], from_child[0]);
}

}  // namespace velnor_cli

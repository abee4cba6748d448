// sim_process_posix.cpp - signals through a self-pipe, the --exec command by
// fork and exec, and the Wine COM port links.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_process.h"

namespace velnor {
namespace sim {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t ignored = write(g_signalPipe[1], &b, 1);
  (void)ignored;
  errno = saved;
}

struct WineLink {
  std::string path;
  std::string target;
};

// "VELNOR_COM3" -> "com3"; empty for other names.
std::string WinePortName(const std::string& variable) {
  const std::string prefix = "VELNOR_COM";
  if (variable.compare(0, prefix.size(), prefix) != 0 || variable.size() == prefix.size() ||
      variable.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
    return "";
  }
  return "com" + variable.substr(prefix.size());
}

std::vector<WineLink> LinkWinePorts(const Environment& env) {
  std::vector<WineLink> links;
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix || !*prefix) return links;
  std::string dir = std::string(prefix) + "/dosdevices";
  struct stat st;
  bool anyPort = false;
  for (const auto& e : env) anyPort = anyPort || !WinePortName(e.first).empty();
  if (!anyPort) return links;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Creating dosdevices ourselves would stop Wine from setting up its drive
    // links, so a prefix must exist already.
    std::fprintf(stderr, "velnor-sim: %s missing; make the prefix first (wine64 wineboot -i), COM ports not linked\n",
                 dir.c_str());
    return links;
  }
  for (const auto& e : env) {
    std::string port = WinePortName(e.first);
    if (port.empty()) continue;
    WineLink link{dir + "/" + port, e.second};
    unlink(link.path.c_str());
    if (symlink(link.target.c_str(), link.path.c_str()) != 0) {
      std::fprintf(stderr, "velnor-sim: cannot link %s: %s\n", link.path.c_str(), std::strerror(errno));
      continue;
    }
    links.push_back(link);
  }
  return links;
}

// Removes the links again, unless something else has replaced them.
void UnlinkWinePorts(const std::vector<WineLink>& links) {
  for (const WineLink& link : links) {
    char buf[4096];
    ssize_t n = readlink(link.path.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == link.target) unlink(link.path.c_str());
  }
}

}  // namespace

struct ProcessEvents::Platform {
  pid_t child = -1;
  std::vector<WineLink> links;
};

std::string ShellSetLine(const std::string& name, const std::string& value) { return "export " + name + "=" + value; }

ProcessEvents::ProcessEvents() : platform_(new Platform) {}

ProcessEvents::~ProcessEvents() { UnlinkWinePorts(platform_->links); }

bool ProcessEvents::Install(std::string* error) {
  if (pipe(g_signalPipe) != 0 || !MakeNonBlockingAndPrivate(g_signalPipe[0]) ||
      !MakeNonBlockingAndPrivate(g_signalPipe[1])) {
    *error = std::string("signal pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void ProcessEvents::Collect(PollSet& set, int64_t) {
  if (g_signalPipe[0] >= 0) set.Add(this, 0, g_signalPipe[0], kReadable);
}

void ProcessEvents::OnEvent(uint64_t, short, int64_t) {
  unsigned char buf[64];
  ssize_t n;
  while ((n = read(g_signalPipe[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != SIGCHLD) stopRequests_++;  // SIGCHLD only wakes the loop
    }
  }
}

bool ProcessEvents::StartCommand(const std::vector<std::string>& command, const Environment& env, std::string* error) {
  platform_->links = LinkWinePorts(env);
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    UnlinkWinePorts(platform_->links);
    platform_->links.clear();
    return false;
  }
  if (pid == 0) {
    for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> args;
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "velnor-sim: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  platform_->child = pid;
  return true;
}

bool ProcessEvents::CommandEnded(int* status) {
  if (platform_->child <= 0) return false;
  int ws = 0;
  if (waitpid(platform_->child, &ws, WNOHANG) != platform_->child) return false;
  platform_->child = -1;
  UnlinkWinePorts(platform_->links);
  platform_->links.clear();
  *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : 1;
  return true;
}

void ProcessEvents::StopCommand(bool force) {
  if (platform_->child > 0) kill(platform_->child, force ? SIGKILL : SIGTERM);
}

}  // namespace sim
}  // namespace velnor

// sim_process_win32.cpp - console events and the --exec command's end reach
// the event loop through a loopback socket pair; the command runs through
// CreateProcess.
#include "sim_process.h"

// winsock2.h must come before windows.h, which would otherwise pull in the
// old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

namespace velnor {
namespace sim {

namespace {

// The sending end of the wake-up pair; console handlers and the wait for the
// command run on threads of their own.
SOCKET g_wakeSend = INVALID_SOCKET;

void Wake(char what) { send(g_wakeSend, &what, 1, 0); }

constexpr char kStopByte = 's';
constexpr char kCommandEndedByte = 'c';

BOOL WINAPI OnConsoleEvent(DWORD) {
  Wake(kStopByte);
  return TRUE;  // handled: the loop stops in order
}

void CALLBACK OnCommandEnded(void*, BOOLEAN) { Wake(kCommandEndedByte); }

// A connected pair of loopback sockets, neither inherited by the command.
bool WakePair(SOCKET* receive, SOCKET* sendEnd) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  *sendEnd = ok ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  ok = ok && *sendEnd != INVALID_SOCKET && connect(*sendEnd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  *receive = ok ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  closesocket(listener);
  if (*receive == INVALID_SOCKET) {
    if (*sendEnd != INVALID_SOCKET) closesocket(*sendEnd);
    return false;
  }
  // A full pair drops a wake-up byte rather than blocking a handler: the
  // bytes already waiting wake the loop anyway.
  return MakeNonBlockingAndPrivate(static_cast<Descriptor>(*receive)) &&
         MakeNonBlockingAndPrivate(static_cast<Descriptor>(*sendEnd));
}

// One argument as the C runtime's command-line parser reads it back.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, '\\');  // before the closing quote
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += arg[i];
  }
  out += '"';
  return out;
}

}  // namespace

struct ProcessEvents::Platform {
  SOCKET wakeReceive = INVALID_SOCKET;
  HANDLE process = nullptr;
  HANDLE wait = nullptr;  // the registered wait for the process's end
};

std::string ShellSetLine(const std::string& name, const std::string& value) { return "set " + name + "=" + value; }

ProcessEvents::ProcessEvents() : platform_(new Platform) {}

ProcessEvents::~ProcessEvents() {
  if (platform_->wait) UnregisterWaitEx(platform_->wait, INVALID_HANDLE_VALUE);
  if (platform_->process) CloseHandle(platform_->process);
  if (platform_->wakeReceive != INVALID_SOCKET) {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    closesocket(platform_->wakeReceive);
    closesocket(g_wakeSend);
    g_wakeSend = INVALID_SOCKET;
  }
}

bool ProcessEvents::Install(std::string* error) {
  if (!WakePair(&platform_->wakeReceive, &g_wakeSend)) {
    *error = "cannot make the wake-up socket pair on 127.0.0.1";
    return false;
  }
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    *error = "SetConsoleCtrlHandler: " + LastErrorText();
    return false;
  }
  return true;
}

void ProcessEvents::Collect(PollSet& set, int64_t) {
  if (platform_->wakeReceive != INVALID_SOCKET) {
    set.Add(this, 0, static_cast<Descriptor>(platform_->wakeReceive), kReadable);
  }
}

void ProcessEvents::OnEvent(uint64_t, short, int64_t) {
  char buf[64];
  int n;
  while ((n = recv(platform_->wakeReceive, buf, sizeof buf, 0)) > 0) {
    for (int i = 0; i < n; ++i) {
      if (buf[i] == kStopByte) stopRequests_++;  // the command's end only wakes the loop
    }
  }
}

bool ProcessEvents::StartCommand(const std::vector<std::string>& command, const Environment& env, std::string* error) {
  // The command inherits the simulator's environment, so set it here.
  for (const auto& e : env) SetEnvironmentVariableA(e.first.c_str(), e.second.c_str());
  std::string line;
  for (const std::string& arg : command) line += (line.empty() ? "" : " ") + QuoteArgument(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // Handles are inherited for the standard handles; the simulator's sockets
  // are marked not to be.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    *error = "cannot run " + command[0] + ": " + LastErrorText();
    return false;
  }
  CloseHandle(info.hThread);
  platform_->process = info.hProcess;
  if (!RegisterWaitForSingleObject(&platform_->wait, info.hProcess, OnCommandEnded, nullptr, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    platform_->wait = nullptr;  // CommandEnded still sees the end, at the next round
  }
  return true;
}

bool ProcessEvents::CommandEnded(int* status) {
  if (!platform_->process || WaitForSingleObject(platform_->process, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 1;
  GetExitCodeProcess(platform_->process, &code);
  *status = static_cast<int>(code);
  if (platform_->wait) UnregisterWaitEx(platform_->wait, INVALID_HANDLE_VALUE);
  platform_->wait = nullptr;
  CloseHandle(platform_->process);
  platform_->process = nullptr;
  return true;
}

void ProcessEvents::StopCommand(bool force) {
  if (force && platform_->process) TerminateProcess(platform_->process, 1);
}

}  // namespace sim
}  // namespace velnor

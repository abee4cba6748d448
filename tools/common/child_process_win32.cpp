// Child processes on Windows: started with CreateProcess, their end seen
// through the process handle; stop requests are console events.
#include <asio.hpp>
#include <mutex>

#include "child_process.h"

namespace velnor::tools {

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double before a quote, which gets one of its own.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');  // before the closing quote
  return out + L"\"";
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

std::string ErrorText(DWORD code) {
  return asio::error_code(static_cast<int>(code), asio::system_category()).message();
}

// Starts `application` (found from the command line when empty) with
// `command` as its command line, inheriting the standard handles given.
// The process handle, or nullptr with the error in *failure.
HANDLE Create(const std::wstring& application, std::wstring command, HANDLE in, HANDLE out, DWORD* failure) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Inherited handles are the standard ones; the tools' sockets and the
  // parent's pipe ends are marked not to be.
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    *failure = GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// A worker's pipe ends are inheritable only while that worker starts, and
// one child starts at a time, so that no other child inherits them.
std::mutex starting;

}  // namespace

struct ChildProcess::Platform {
  HANDLE process = nullptr;
  HANDLE in = nullptr;   // a worker's standard input, ours to write
  HANDLE out = nullptr;  // its standard output, ours to read
  std::unique_ptr<asio::windows::object_handle> end;
};

ChildProcess::ChildProcess(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

ChildProcess::~ChildProcess() {
  Finish();
  if (platform_->out != nullptr) CloseHandle(platform_->out);
}

std::unique_ptr<ChildProcess> ChildProcess::StartWorker(const std::vector<std::string>& args, std::string* error) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    *error = "cannot find this program's file";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr, parentIn = nullptr, parentOut = nullptr, childOut = nullptr;
  if (!CreatePipe(&childIn, &parentIn, &inherit, 0) || !CreatePipe(&parentOut, &childOut, &inherit, 0)) {
    *error = "cannot make a pipe: " + ErrorText(GetLastError());
    for (HANDLE h : {childIn, parentIn, parentOut, childOut}) {
      if (h != nullptr) CloseHandle(h);
    }
    return nullptr;
  }
  SetHandleInformation(parentIn, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parentOut, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = Quoted(self);
  for (const std::string& arg : args) command += L" " + Quoted(Wide(arg));
  DWORD failure = 0;
  auto platform = std::make_unique<Platform>();
  platform->process = Create(self, command, childIn, childOut, &failure);
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (platform->process == nullptr) {
    *error = "cannot start this program again: " + ErrorText(failure);
    CloseHandle(parentIn);
    CloseHandle(parentOut);
    return nullptr;
  }
  platform->in = parentIn;
  platform->out = parentOut;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(platform)));
}

std::unique_ptr<ChildProcess> ChildProcess::StartCommand(const std::vector<std::string>& command,
                                                         const Environment& added, std::string* error) {
  // The command inherits this program's environment, so it is set here.
  for (const auto& variable : added)
    SetEnvironmentVariableW(Wide(variable.first).c_str(), Wide(variable.second).c_str());
  std::wstring line;
  for (const std::string& arg : command) line += (line.empty() ? L"" : L" ") + Quoted(Wide(arg));
  std::lock_guard<std::mutex> lock(starting);
  DWORD failure = 0;
  auto platform = std::make_unique<Platform>();
  platform->process = Create(L"", line, GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), &failure);
  if (platform->process == nullptr) {
    *error = "cannot run " + command[0] + ": " + ErrorText(failure);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(platform)));
}

long ChildProcess::ReadSome(char* into, size_t size) {
  DWORD got = 0;
  if (!ReadFile(platform_->out, into, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<long>(got);
}

bool ChildProcess::WriteAll(const std::string& text) {
  DWORD written = 0;
  return platform_->in != nullptr &&
         WriteFile(platform_->in, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
}

void ChildProcess::Stop() {}

void ChildProcess::Kill() {
  if (platform_->process != nullptr) TerminateProcess(platform_->process, 1);
}

void ChildProcess::Finish() {
  if (platform_->in != nullptr) CloseHandle(platform_->in);
  platform_->in = nullptr;
  platform_->end.reset();
  if (platform_->process != nullptr) {
    WaitForSingleObject(platform_->process, INFINITE);
    CloseHandle(platform_->process);
    platform_->process = nullptr;
  }
}

void ChildProcess::WatchEnd(asio::io_context& io, std::function<void(int status)> ended) {
  HANDLE process = platform_->process;
  HANDLE watched = nullptr;
  // The watch owns a handle of its own.
  DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &watched, SYNCHRONIZE, FALSE, 0);
  platform_->end = std::make_unique<asio::windows::object_handle>(io, watched);
  platform_->end->async_wait([process, ended = std::move(ended)](const asio::error_code& error) {
    if (error) return;
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    ended(static_cast<int>(code));
  });
}

void ShieldThreadFromBrokenPipes() {}

namespace {

// The loop that console events are reported to; they come on a thread of
// their own.
asio::io_context* g_stopLoop = nullptr;
std::function<void()>* g_stopRequested = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  asio::post(*g_stopLoop, [] { (*g_stopRequested)(); });
  return TRUE;  // handled: the loop stops in order
}

}  // namespace

struct StopRequests::Platform {
  asio::io_context& io;
  std::function<void()> requested;
  bool installed = false;
};

StopRequests::StopRequests(asio::io_context& io, std::function<void()> requested)
    : platform_(new Platform{io, std::move(requested)}) {}

StopRequests::~StopRequests() {
  if (platform_->installed) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool StopRequests::Start(std::string* error) {
  g_stopLoop = &platform_->io;
  g_stopRequested = &platform_->requested;
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    *error = "SetConsoleCtrlHandler: " + ErrorText(GetLastError());
    return false;
  }
  platform_->installed = true;
  return true;
}

}  // namespace velnor::tools

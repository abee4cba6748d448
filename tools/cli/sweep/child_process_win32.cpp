#include <windows.h>

#include <mutex>

#include "sweep/child_process.h"

namespace velnor_cli {

namespace {

std::wstring Quoted(const std::wstring& arg) {
  // The quoting CommandLineToArgvW undoes: backslashes before a quote double.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return wide;
}

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE in, HANDLE out) : process_(process), in_(in), out_(out) {}
  ~WindowsChild() override {
    Finish();
    CloseHandle(out_);
  }

  bool WriteLine(const std::string& line) override {
    const std::string text = line + "\n";
    DWORD written = 0;
    return in_ != nullptr && WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
           written == text.size();
  }

  bool ReadLine(std::string* line) override {
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        *line = buffer_.substr(0, newline);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        buffer_.erase(0, newline + 1);
        return true;
      }
      if (buffer_.size() > kMaxWorkerLine) return false;
      char chunk[65536];
      DWORD got = 0;
      if (!ReadFile(out_, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
      buffer_.append(chunk, got);
    }
  }

  void Kill() override {
    if (process_ != nullptr) TerminateProcess(process_, 1);
  }

  void Finish() override {
    if (in_ != nullptr) CloseHandle(in_);
    in_ = nullptr;
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
      process_ = nullptr;
    }
  }

 private:
  HANDLE process_;
  HANDLE in_;
  HANDLE out_;
  std::string buffer_;
};

}  // namespace

void ShieldThreadFromBrokenPipes() {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    *error = "cannot find this program's file";
    return nullptr;
  }
  // The child's ends are inheritable only while this child starts, and one
  // child starts at a time, so that no other child inherits them.
  static std::mutex starting;
  std::lock_guard<std::mutex> lock(starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr, parent_in = nullptr, parent_out = nullptr, child_out = nullptr;
  if (!CreatePipe(&child_in, &parent_in, &inherit, 0) || !CreatePipe(&parent_out, &child_out, &inherit, 0)) {
    *error = "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
    for (HANDLE h : {child_in, parent_in, parent_out, child_out}) {
      if (h != nullptr) CloseHandle(h);
    }
    return nullptr;
  }
  SetHandleInformation(parent_in, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parent_out, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = Quoted(self);
  for (const std::string& arg : args) command += L" " + Quoted(Wide(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  const DWORD failure = GetLastError();
  CloseHandle(child_in);
  CloseHandle(child_out);
  if (!started) {
    *error = "cannot start this program again (error " + std::to_string(failure) + ")";
    CloseHandle(parent_in);
    CloseHandle(parent_out);
    return nullptr;
  }
  CloseHandle(process.hThread);
  return std::make_unique<WindowsChild>(process.hProcess, parent_in, parent_out);
}

}  // namespace velnor_cli

#include "core/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "velnor.h"

namespace velnor_cli {

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string JsonLine(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

void WriteStdout(const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    throw OutputFailed{std::strerror(errno)};
  }
  if (std::fflush(stdout) != 0) throw OutputFailed{std::strerror(errno)};
}

#ifdef _WIN32
namespace {
// A console, not any character device: _isatty says yes for NUL too.
bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
}  // namespace
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
#else
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }
#endif

Output::Output(Mode mode) : mode_(mode), progress_(mode != Mode::kCapture && StderrIsTerminal()) {}

Json FailureObject(const FailureReport& failure, const Json& lead) {
  Json object = {{"command", failure.command.empty() ? Json() : Json(failure.command)}};
  object.update(lead);
  object["ok"] = false;
  object["result"] = failure.code;
  object["meaning"] = failure.meaning.empty() ? VelnorResultText(failure.code) : failure.meaning;
  object.update(failure.fields);
  if (!failure.detail.empty()) object["detail"] = failure.detail;
  if (!failure.cause.kind.empty()) {
    object["cause"] = failure.cause.kind;
    object["why"] = failure.cause.words;
    object.update(failure.cause.fields);
  }
  return object;
}

void Output::WriteOut(const std::string& text) {
  if (mode_ == Mode::kCapture) {
    captured_.text += text;
  } else {
    WriteStdout(text);
  }
}

void Output::Emit(Json object) {
  if (!pending_trace_.is_null()) {
    object["trace"] = pending_trace_;
    pending_trace_ = Json();
  }
  if (mode_ == Mode::kCapture) {
    captured_.objects.push_back(std::move(object));
  } else {
    WriteStdout(JsonLine(object) + "\n");
  }
}

void Output::Success(const std::string& command, const Json& fields, const std::string& text) {
  ProgressEnd();
  if (mode_ != Mode::kText) {
    Json object = {{"command", command}, {"ok", true}, {"result", 0}};
    object.update(fields);
    Emit(std::move(object));
  }
  if (mode_ != Mode::kJson) WriteOut(text);
}

int Output::Fail(const FailureReport& failure) {
  ProgressEnd();
  const Json object = FailureObject(failure);
  if (mode_ != Mode::kText) Emit(object);
  if (mode_ != Mode::kJson) WriteOut(failure.text);
  const std::string name = failure.label.empty() ? failure.command : failure.label;
  const std::string result = failure.code == kInterruptedExit ? "" : "result " + std::to_string(failure.code) + ": ";
  Message("velnor: " + name + ": " + result + object["meaning"].get<std::string>() +
          (failure.detail.empty() ? "" : "; " + failure.detail));
  if (!failure.cause.kind.empty()) Message("velnor: " + name + ": why: " + failure.cause.words);
  return failure.code;
}

void Output::Object(const Json& object) {
  if (mode_ != Mode::kText) Emit(object);
}

void Output::Text(const std::string& text) {
  if (mode_ != Mode::kJson) WriteOut(text);
}

void Output::Message(const std::string& line) {
  ProgressEnd();
  if (mode_ == Mode::kCapture) {
    captured_.messages += line + "\n";
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Output::AttachTrace(const Json& entries) {
  if (mode_ == Mode::kText) return;
  if (pending_trace_.is_null()) pending_trace_ = Json::array();
  for (const Json& entry : entries) pending_trace_.push_back(entry);
}

Json Output::TakeTrace() {
  Json entries = pending_trace_;
  pending_trace_ = Json();
  return entries;
}

Output::Captured Output::TakeCaptured() {
  pending_trace_ = Json();
  Captured taken = std::move(captured_);
  captured_ = Captured();
  return taken;
}

void Output::Progress(const std::string& line) {
  if (!progress_) return;
  std::fprintf(stderr, "\r%-60s", line.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void Output::ProgressEnd() {
  if (!progress_shown_) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  progress_shown_ = false;
}

}  // namespace velnor_cli

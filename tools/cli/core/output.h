// Where the tool's reports go: text on standard output with failures and
// notes on standard error, or one JSON object per report on standard output,
// or (in a sweep's worker process) kept for the parent to print. Writing to
// standard output is checked: a failed write ends the run with its own exit
// status.
#ifndef VELNOR_CLI_CORE_OUTPUT_H
#define VELNOR_CLI_CORE_OUTPUT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velnor_cli {

using Json = nlohmann::ordered_json;

// Exit statuses of the tool's own, beside the library's result codes.
constexpr int kUsageExit = 64;         // bad command line; nothing was sent
constexpr int kOutputFailedExit = 74;  // standard output could not be written
constexpr int kInterruptedExit = 130;  // stopped by Ctrl-C (128 + SIGINT)

// Thrown when standard output cannot be written; main reports it.
struct OutputFailed {
  std::string reason;
};

// Bytes from a reader (a version text) as a JSON string: bytes above 0x7F
// are taken as Latin-1 characters, so every byte survives as \u00XX.
std::string Latin1ToUtf8(const std::string& bytes);

// A JSON value on one line, every character beyond ASCII escaped.
std::string JsonLine(const Json& value);

// Why a call failed, when the tool found out: a word for scripts, the
// sentence for people and what backs it (address, reply bytes, ...).
struct Cause {
  std::string kind;  // empty: no cause known
  std::string words;
  Json fields = Json::object();
};

// One failure as the tool reports it: the command, its code and its fields
// (its arguments and what it got before failing); what more there is to say
// is named as it is added: FailureReport("write", 4, fields).Meaning("...").
struct FailureReport {
  FailureReport(std::string command_name, int result, Json arguments = Json::object())
      : command(std::move(command_name)), code(result), fields(std::move(arguments)) {}

  // Words narrower than the library's for the code.
  FailureReport& Meaning(std::string words) {
    meaning = std::move(words);
    return *this;
  }
  // What the tool knows more (which blocks were done).
  FailureReport& Detail(std::string words) {
    detail = std::move(words);
    return *this;
  }
  // Names the call in the message when the command's name is not enough.
  FailureReport& Label(std::string name) {
    label = std::move(name);
    return *this;
  }
  // What standard output gets anyway (the blocks read before the failure).
  FailureReport& Text(std::string partial) {
    text = std::move(partial);
    return *this;
  }
  FailureReport& Because(Cause why) {
    cause = std::move(why);
    return *this;
  }

  std::string command;  // empty: none (a bad command line)
  int code;
  Json fields;
  std::string meaning;
  std::string detail;
  std::string label;
  std::string text;
  Cause cause;
};

// The failure as a JSON object, the one form every failure takes: "command",
// `lead` (a sweep's reader), "ok", "result", "meaning", its fields,
// "detail", and "cause" and "why" with what backs them.
Json FailureObject(const FailureReport& failure, const Json& lead = Json::object());

class Output {
 public:
  enum class Mode { kText, kJson, kCapture };
  explicit Output(Mode mode);

  Mode mode() const { return mode_; }
  bool json() const { return mode_ == Mode::kJson; }

  // A command's result: `fields` follow "command", "ok" and "result" in its
  // object; `text` is what text mode prints.
  void Success(const std::string& command, const Json& fields, const std::string& text);
  // Prints the failure; returns its code.
  int Fail(const FailureReport& failure);
  // An object of its own (a sweep's summary), in JSON mode only.
  void Object(const Json& object);
  // Text for standard output, as it is.
  void Text(const std::string& text);
  // A line for standard error (notes, trace lines), newline added.
  void Message(const std::string& line);
  // Trace entries for the next object printed, in JSON mode.
  void AttachTrace(const Json& entries);
  // The entries waiting for an object, taken by one the caller prints.
  Json TakeTrace();

  // One line of progress on standard error, only when it is a terminal.
  void Progress(const std::string& line);
  void ProgressEnd();

  // What capture mode kept since it was last taken; it starts afresh, and
  // trace entries still waiting for an object are dropped.
  struct Captured {
    std::vector<Json> objects;
    std::string text;
    std::string messages;
  };
  Captured TakeCaptured();

 private:
  void Emit(Json object);
  void WriteOut(const std::string& text);

  Mode mode_;
  bool progress_;
  bool progress_shown_ = false;
  Json pending_trace_;
  Captured captured_;
};

// Writes all of `text` to standard output and flushes it; throws
// OutputFailed when the system refuses.
void WriteStdout(const std::string& text);

// Standard error and standard input are terminals (progress, questions).
bool StderrIsTerminal();
bool StdinIsTerminal();

}  // namespace velnor_cli

#endif  // VELNOR_CLI_CORE_OUTPUT_H

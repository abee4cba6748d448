// velnor: command-line tool for VELNOR tag readers. main reads the line,
// looks the command up in the table and runs it: the commands of the line in
// one session over the link the options name (or on every reader of
// --readers). The exit status is the library's result code, or one of the
// tool's own (core/output.h).
#include <cstdio>
#include <string>

#include "commands/command_line.h"
#include "commands/command_table.h"
#include "core/interrupt.h"
#include "core/text.h"
#include "core/version_info.h"
#include "velnor.h"

namespace velnor_cli {
namespace {

// The tool's version (the project's, which lives in velnor.h) and the header
// it was built with; the library file it loaded, with the file version its
// resource gives on Windows.
int PrintVersion(Output& out) {
  const LibraryFile library = LoadedLibrary();
  Json object = {{"command", "--version"},
                 {"ok", true},
                 {"result", 0},
                 {"tool", VELNOR_CLI_VERSION},
                 {"header", VELNOR_VERSION_STRING},
                 {"library", library.path}};
  if (!library.version.empty()) object["library_file_version"] = library.version;
  out.Object(object);
  std::string text = std::string("velnor ") + VELNOR_CLI_VERSION + " (library header " + VELNOR_VERSION_STRING + ")\n";
  if (!library.path.empty()) {
    text += "library: " + library.path + (library.version.empty() ? "" : ", file version " + library.version) + "\n";
  }
  out.Text(text);
  return 0;
}

int PrintHelp(const Args& words) {
  if (words.size() == 1) {
    WriteStdout(HelpText());
    return 0;
  }
  const CommandInfo* command = FindCommand(words[1]);
  if (command == nullptr || words.size() > 2) throw UsageError{"help: no command '" + words[1] + "'"};
  WriteStdout(CommandHelp(*command));
  return 0;
}

int Run(const Invocation& invocation, Output& out) {
  const Args& words = invocation.words;
  if (invocation.worker) return RunWorker(invocation, out);
  if (words.empty()) throw UsageError{"no command given"};
  if (words[0] == "--version") return PrintVersion(out);
  if (words[0] == "help") return PrintHelp(words);
  const CommandInfo* command = FindCommand(words[0]);
  const bool on_readers = command == nullptr || (command->flags & kChained) != 0;
  if (!invocation.readers.empty() && on_readers) return RunOnReaders(invocation, out);
  return RunLine(invocation, out);
}

int UsageFailure(const UsageError& e, bool json) {
  if (json) {
    try {
      WriteStdout(
          JsonLine(FailureObject(
              FailureReport(e.command, kUsageExit).Meaning("bad command line; nothing was sent").Detail(e.message))) +
          "\n");
    } catch (const OutputFailed&) {
      // The message below says what matters.
    }
  }
  std::fprintf(stderr, "velnor: %s\nTry 'velnor --help'.\n", e.message.c_str());
  return kUsageExit;
}

}  // namespace
}  // namespace velnor_cli

int main(int argc, char** argv) {
  using namespace velnor_cli;
  const bool json = WantsJson(argc, argv);
  try {
    Invocation invocation = ReadLine(argc, argv);
    invocation.json = json;
    if (!invocation.worker) CatchInterrupts();
    // A worker keeps what each reader's commands print, for its parent.
    Output out(invocation.worker ? Output::Mode::kCapture : json ? Output::Mode::kJson : Output::Mode::kText);
    return Run(invocation, out);
  } catch (const UsageError& e) {
    return UsageFailure(e, json);
  } catch (const OutputFailed& e) {
    std::fprintf(stderr, "velnor: cannot write to standard output: %s\n", e.reason.c_str());
    return kOutputFailedExit;
  }
}

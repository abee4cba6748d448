// control_line.cpp - a control line routed to the reader it names.
#include "control_line.h"

#include "control_commands.h"
#include "hex_text.h"

namespace velnor {
namespace sim {

namespace {

const char kControlHelp[] =
    "ok commands: list | ping | reset EP | set EP mac N | set EP version TEXT | "
    "set EP reg R V | tags EP clear | tags EP add UID16 | block EP TAG BLOCK HEX8 | "
    "lock EP TAG BLOCK | unlock EP TAG BLOCK | get EP block TAG BLOCK | get EP state | "
    "get EP reg R | get EP tags | fault EP KIND [ARGS] [count=K|count=all] | "
    "faults EP [clear] | log EP [replies|clear] | output EP [clear]";

}  // namespace

std::string RunControlLine(const std::vector<std::unique_ptr<Endpoint>>& endpoints, const std::string& line) {
  const std::vector<std::string> words = tools::Words(line);
  const std::string verb = words.empty() ? "" : words[0];
  const std::string name = words.size() < 2 ? "" : words[1];
  if (verb == "help") return kControlHelp;
  if (verb == "ping") return "ok";
  if (verb == "list") {
    std::string out = "ok";
    for (auto& ep : endpoints) out += " " + ep->Name();
    return out;
  }
  if (name.empty()) return "err missing endpoint (see help)";
  Endpoint* ep = nullptr;
  for (auto& candidate : endpoints) {
    if (ep == nullptr && candidate->Matches(name)) ep = candidate.get();
  }
  if (!ep) return "err unknown endpoint " + name;
  // Everything after the endpoint word, as typed.
  const std::string rest = tools::RestAfterWords(line, 2);
  // The line itself, not the reader model, knows what the host saw.
  if (verb == "output") return ep->Output(rest);
  return RunReaderCommand(ep->reader(), verb, rest);
}

}  // namespace sim
}  // namespace velnor

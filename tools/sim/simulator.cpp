// simulator.cpp - the readers and ports of one velnor-sim, opened as its
// options say.
#include "simulator.h"

#include "control_commands.h"
#include "control_line.h"
#include "hex_text.h"
#include "serial_transport.h"
#include "tcp_ports.h"

namespace velnor {
namespace sim {

namespace {

// Applies mac=, version= and tags= through the same commands the control
// port offers, so both accept the same values.
bool Configure(ReaderModel& reader, const std::vector<std::string>& options, std::string* error) {
  for (const std::string& o : options) {
    size_t eq = o.find('=');
    std::string key = o.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : o.substr(eq + 1);
    std::vector<std::pair<std::string, std::string>> cmds;
    if (key == "mac") {
      cmds.emplace_back("set", "mac " + value);
    } else if (key == "version") {
      cmds.emplace_back("set", "version " + value);
    } else if (key == "tags") {
      cmds.emplace_back("tags", "clear");
      if (value != "none") {
        for (const std::string& uid : tools::Split(value, '+')) cmds.emplace_back("tags", "add " + uid);
      }
    } else {
      *error = "unknown reader option " + o;
      return false;
    }
    for (auto& c : cmds) {
      std::string reply = RunReaderCommand(reader, c.first, c.second);
      if (reply.compare(0, 2, "ok") != 0) {
        *error = o + ": " + reply;
        return false;
      }
    }
  }
  reader.MarkStartState();
  return true;
}

// An address as VELNOR_SIM_TCP and VELNOR_SIM_REFUSING list it: the port
// only when it is not the reader port, so that the entry is what AddIPList
// takes, and a name the control port knows.
std::string ListedAddress(const std::string& address, int port) {
  return port == kReaderPort ? address : address + ":" + std::to_string(port);
}

std::string JoinedWithCommas(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ",") + item;
  return joined;
}

// The line that sets a variable in the platform's usual shell.
std::string ShellSetLine(const std::string& name, const std::string& value) {
#ifdef _WIN32
  return "set " + name + "=" + value;
#else
  return "export " + name + "=" + value;
#endif
}

}  // namespace

int Simulator::Open(const Options& options, std::string* error) {
  for (const EndpointArg& arg : options.endpoints) {
    const int status = OpenEndpoint(arg, error);
    if (status != 0) return status;
  }
  int held = OpenHeldPorts<RefusingPort>("--refusing", options.refusing, &refusing_, error);
  if (held == 0) held = OpenHeldPorts<UnansweredPort>("--unanswered", options.unanswered, &unanswered_, error);
  if (held != 0) return held;
  control_ = std::make_unique<ControlServer>(
      io_, [this](const std::string& line) { return RunControlLine(endpoints_, line); });
  return control_->Open(options.control, error) ? 0 : 1;
}

// A serial or network reader, set up as its options say and named once.
int Simulator::OpenEndpoint(const EndpointArg& arg, std::string* error) {
  std::unique_ptr<Endpoint> ep;
  if (arg.serial) {
    if (arg.target.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
        std::string::npos) {
      *error = "serial name must be letters, digits or _: " + arg.target;
      return 2;
    }
    ep = OpenSerialEndpoint(io_, arg.target, error);
    if (!ep) {
      *error = "--serial " + arg.target + ": " + *error;
      return 1;
    }
  } else {
    std::string host = arg.target;
    int port = kReaderPort;
    if (arg.target.find(':') != std::string::npos && !tools::SplitHostPort(arg.target, &host, &port)) {
      *error = "bad tcp address " + arg.target;
      return 2;
    }
    auto t = std::make_unique<TcpEndpoint>(io_, host, port);
    if (!t->Open(error)) {
      *error = "--tcp " + arg.target + ": " + *error;
      return 1;
    }
    tcpAddresses_.push_back(ListedAddress(t->address(), t->port()));
    ep = std::move(t);
  }
  if (!Configure(ep->reader(), arg.options, error)) {
    *error = arg.target + ": " + *error;
    return 2;
  }
  for (auto& other : endpoints_) {
    if (other->Matches(ep->Name()) || ep->Matches(other->Name())) {
      *error = "endpoint " + ep->Name() + " given twice";
      return 2;
    }
  }
  endpoints_.push_back(std::move(ep));
  return 0;
}

// Holds the addresses `option` names (RefusingPort, UnansweredPort).
template <typename Port>
int Simulator::OpenHeldPorts(const char* option, const std::vector<std::string>& texts,
                             std::vector<std::unique_ptr<HeldPort>>* out, std::string* error) {
  for (const std::string& text : texts) {
    std::string host = text;
    int port = kReaderPort;
    if (text.find(':') != std::string::npos && !tools::SplitHostPort(text, &host, &port)) {
      *error = "bad address " + text;
      return 2;
    }
    auto held = std::make_unique<Port>(io_, host, port);
    if (!held->Open(error)) {
      *error = std::string(option) + " " + text + ": " + *error;
      return 1;
    }
    out->push_back(std::move(held));
  }
  return 0;
}

Environment Simulator::Exports() const {
  Environment env{{"VELNOR_SIM_CONTROL", control_->address()}};
  for (auto& ep : endpoints_) {
    for (auto& e : ep->Exports()) env.push_back(e);
  }
  if (!tcpAddresses_.empty()) env.emplace_back("VELNOR_SIM_TCP", JoinedWithCommas(tcpAddresses_));
  std::vector<std::string> refused;
  for (auto& r : refusing_) refused.push_back(ListedAddress(r->address(), r->port()));
  if (!refused.empty()) env.emplace_back("VELNOR_SIM_REFUSING", JoinedWithCommas(refused));
  std::vector<std::string> silent;
  for (auto& u : unanswered_) silent.push_back(ListedAddress(u->address(), u->port()));
  if (!silent.empty()) env.emplace_back("VELNOR_SIM_UNANSWERED", JoinedWithCommas(silent));
  return env;
}

std::string Simulator::Banner(const Environment& exports, bool exec) const {
  std::string text;
  for (auto& ep : endpoints_) text += "velnor-sim: " + ep->Describe() + "\n";
  for (auto& r : refusing_) {
    text += "velnor-sim: refusing " + r->address() + ":" + std::to_string(r->port()) + " (nothing listens)\n";
  }
  for (auto& u : unanswered_) {
    text += "velnor-sim: unanswered " + u->address() + ":" + std::to_string(u->port()) +
            " (connection attempts get no answer)\n";
  }
  text += "velnor-sim: control " + control_->address() + "\n";
  for (auto& e : exports) text += ShellSetLine(e.first, e.second) + "\n";
  text += std::string("velnor-sim: ready") + (exec ? "" : " (Ctrl-C stops)") + "\n";
  return text;
}

}  // namespace sim
}  // namespace velnor

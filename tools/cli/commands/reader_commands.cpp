// Commands on the reader itself: register, version, machine numbers, the
// network interface.
#include "commands/command_table.h"
#include "core/text.h"
#include "link/frame.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

std::string MachineText(int mac) { return "machine " + std::to_string(mac); }

bool Routed(const Invocation& invocation, int mac) {
  if (!invocation.readers.empty()) return true;
  for (const Route& route : invocation.link.routes) {
    if (route.mac == mac) return true;
  }
  return false;
}

}  // namespace

Step RegCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  const int reg = static_cast<int>(ParseNumber(a[1], "register", 0, 255));
  const int value = static_cast<int>(ParseNumber(a[2], "register value", 0, kMaxRegValue));
  return SessionStep({mac}, [=](Session& s) {
    const Json fields = {{"mac", mac}, {"reg", reg}, {"value", value}};
    const int r = s.Call(mac, [&] { return SetReg(mac, static_cast<unsigned char>(reg), value); });
    if (r != 0) return s.Fail(FailureReport("reg", r, fields));
    s.Success("reg", fields,
              MachineText(mac) + ": register " + std::to_string(reg) + " set to " + std::to_string(value) + "\n");
    return 0;
  });
}

Step VersionCommand(Context& context) {
  const int mac = MacArgument(context.args()[0]);
  return SessionStep({mac}, [=](Session& s) {
    Json fields = {{"mac", mac}};
    char text[256] = {};  // the library writes at most 128 bytes
    const int r = s.Call(mac, [&] { return ReadVersion(mac, text); });
    if (r != 0) return s.Fail(FailureReport("version", r, fields));
    fields["version"] = Latin1ToUtf8(text);
    s.Success("version", fields, std::string(text) + "\n");
    return 0;
  });
}

Step SetMacCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  const int next = static_cast<int>(ParseNumber(a[1], "new machine number", 0, kMaxMac));
  // Routes take machine numbers 1..255: a reader renumbered 0 over the
  // network is then out of its reach.
  if (next == 0 && Routed(context.invocation(), mac) && !context.Given("--force")) {
    throw UsageError{"machine " + std::to_string(mac) +
                     " is reached through a route, and routes take machine numbers 1..255: as machine 0 the "
                     "reader could be renumbered only over serial or USB; give --force to do it anyway"};
  }
  return SessionStep({mac}, [=](Session& s) {
    const Json fields = {{"mac", mac}, {"new", next}};
    const int r = s.Call(mac, [&] { return SetNewMacNo(mac, next); });
    if (r != 0) return s.Fail(FailureReport("set-mac", r, fields));
    s.Success("set-mac", fields, MachineText(mac) + " is now machine " + std::to_string(next) + "\n");
    return 0;
  });
}

Step GetMacCommand(Context&) {
  return SessionStep({velnor::kGetMacNoAddress}, [](Session& s) {
    int mac = 0;
    const int r = s.Call(velnor::kGetMacNoAddress, [&] { return GetMacNo(&mac); });
    if (r != 0) return s.Fail(FailureReport("get-mac", r));
    s.Success("get-mac", Json{{"mac", mac}}, "machine number " + std::to_string(mac) + "\n");
    return 0;
  });
}

Step ResetNetCommand(Context& context) {
  const int mac = MacArgument(context.args()[0]);
  return SessionStep({mac}, [=](Session& s) {
    const Json fields = {{"mac", mac}};
    const int r = s.Call(mac, [&] { return ResetTCPIP(mac); });
    if (r != 0) return s.Fail(FailureReport("reset-net", r, fields));
    s.Success("reset-net", fields, MachineText(mac) + ": network interface reset\n");
    return 0;
  });
}

}  // namespace velnor_cli

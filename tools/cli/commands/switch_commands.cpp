// The four switches: one command each, which says what was sent with it, and
// 'switches', which sets all four.
#include <iterator>

#include "commands/command_table.h"
#include "core/switches.h"
#include "core/text.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

using SwitchExport = int(VELNOR_CALL*)(int, int);

// The export that switches kSwitches[i].
SwitchExport ExportOf(size_t i) {
  static const SwitchExport kExports[] = {SetLED, SetBell, AutoBell, SetAutoRead};
  return kExports[i];
}

std::string Words(const Switch& s, bool on) { return std::string(s.words) + (on ? " on" : " off"); }

Json SwitchFields(uint8_t control) {
  Json fields = Json::object();
  for (const Switch& s : kSwitches) fields[s.name] = (control & s.bit) != 0;
  return fields;
}

// The others' state as the library sent it along: "bell off, ...".
std::string SentWith(size_t switched, uint8_t control) {
  std::string words;
  for (size_t i = 0; i < std::size(kSwitches); ++i) {
    if (i == switched) continue;
    words += (words.empty() ? "" : ", ") + Words(kSwitches[i], (control & kSwitches[i].bit) != 0);
  }
  return words;
}

Step SwitchStep(size_t index, const Args& args) {
  const Switch& s = kSwitches[index];
  const int mac = MacArgument(args[0]);
  const bool on = ParseSwitch(args[1], s.words);
  return SessionStep({mac}, [=](Session& session) {
    Json fields = {{"mac", mac}, {"on", on}};
    // The library sends the whole control byte, whatever the call.
    session.control() = AfterSwitch(session.control(), kSwitches[index], on);
    fields["sent"] = SwitchFields(session.control());
    const int r = session.Call(mac, [&] { return ExportOf(index)(mac, on ? 1 : 0); });
    if (r != 0) return session.Fail(FailureReport(kSwitches[index].name, r, fields));
    session.Success(kSwitches[index].name, fields,
                    "machine " + std::to_string(mac) + ": " + Words(kSwitches[index], on) +
                        "; also sent: " + SentWith(index, session.control()) + "\n");
    return 0;
  });
}

}  // namespace

Step LedCommand(Context& context) { return SwitchStep(0, context.args()); }
Step BellCommand(Context& context) { return SwitchStep(1, context.args()); }
Step AutoBellCommand(Context& context) { return SwitchStep(2, context.args()); }
Step AutoReadCommand(Context& context) { return SwitchStep(3, context.args()); }

// switches MAC [NAME[=on|off]]...: the named switches on (or as given), the
// others off. Each export sends the whole byte; called in the table's order
// (the LED and bell before the automatic bell they end), the last request
// carries exactly the byte asked for.
Step SwitchesCommand(Context& context) {
  const Args& a = context.args();
  const int mac = MacArgument(a[0]);
  uint8_t wanted = 0;
  for (size_t i = 1; i < a.size(); ++i) {
    const size_t equals = a[i].find('=');
    const std::string name = a[i].substr(0, equals);
    const Switch* found = nullptr;
    for (const Switch& s : kSwitches) {
      if (name == s.name) found = &s;
    }
    if (found == nullptr) throw UsageError{"'" + name + "' is no switch (led, bell, autobell, autoread)"};
    const bool on = equals == std::string::npos || ParseSwitch(a[i].substr(equals + 1), found->words);
    wanted = static_cast<uint8_t>(on ? wanted | found->bit : wanted & ~found->bit);
  }
  return SessionStep({mac}, [=](Session& session) {
    Json fields = {{"mac", mac}};
    fields.update(SwitchFields(wanted));
    for (size_t i = 0; i < std::size(kSwitches); ++i) {
      const bool on = (wanted & kSwitches[i].bit) != 0;
      session.control() = AfterSwitch(session.control(), kSwitches[i], on);
      const int r = session.Call(mac, [&] { return ExportOf(i)(mac, on ? 1 : 0); });
      if (r != 0) {
        return session.Fail(
            FailureReport("switches", r, fields).Detail("stopped at the " + std::string(kSwitches[i].words)));
      }
    }
    std::string words;
    for (const Switch& s : kSwitches) words += (words.empty() ? "" : ", ") + Words(s, (wanted & s.bit) != 0);
    session.Success("switches", fields, "machine " + std::to_string(mac) + ": " + words + "\n");
    return 0;
  });
}

}  // namespace velnor_cli

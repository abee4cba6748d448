// velnor scan: who answers on a serial or USB link. Machine number 255 is
// asked first (every reader answers it), then each number in turn for its
// version.
#include "commands/command_table.h"
#include "core/interrupt.h"
#include "core/text.h"
#include "link/frame.h"
#include "velnor.h"

namespace velnor_cli {

Step ScanCommand(Context& context) {
  const Args& a = context.args();
  const LinkOptions& link = context.invocation().link;
  if (link.port == 0 && !link.usb) {
    throw UsageError{"scan asks machine numbers on a serial or USB link: give --port or --usb"};
  }
  std::vector<int> macs;
  for (const long mac : ParseNumberList(a.empty() ? "0-254" : a[0], "machine number", 0, kMaxMac)) {
    macs.push_back(static_cast<int>(mac));
  }
  return SessionStep({}, [=](Session& s) {
    std::vector<int> answered;
    int who = -1;
    if (s.Call(
            velnor::kGetMacNoAddress, [&] { return GetMacNo(&who); }, false) == 0) {
      s.Success("scan", Json{{"asked", velnor::kGetMacNoAddress}, {"mac", who}},
                "on 255: machine " + std::to_string(who) + " answers\n");
    }
    for (size_t i = 0; i < macs.size(); ++i) {
      const int mac = macs[i];
      if (Interrupted()) {
        s.out().Message("velnor: scan interrupted (Ctrl-C) before machine " + std::to_string(mac) + "; " +
                        std::to_string(answered.size()) + " answered");
        return kInterruptedExit;
      }
      s.out().Progress("scanning machine " + std::to_string(mac) + " (" + std::to_string(i + 1) + " of " +
                       std::to_string(macs.size()) + "), " + std::to_string(answered.size()) + " answered");
      char text[256] = {};
      const int r = s.Call(
          mac, [&] { return ReadVersion(mac, text); }, false);
      if (r == VELNOR_ERR_NO_REPLY) continue;
      answered.push_back(mac);
      if (r == VELNOR_OK) {
        s.Success("scan", Json{{"mac", mac}, {"version", Latin1ToUtf8(text)}},
                  "machine " + std::to_string(mac) + ": " + text + "\n");
      } else {
        // Something answered, though not well.
        s.Success(
            "scan", Json{{"mac", mac}, {"version_result", r}},
            "machine " + std::to_string(mac) + ": result " + std::to_string(r) + ": " + VelnorResultText(r) + "\n");
      }
    }
    std::string list;
    for (const int mac : answered) list += (list.empty() ? "" : ", ") + std::to_string(mac);
    s.out().Object(Json{{"command", "scan-summary"}, {"asked", macs.size()}, {"answered", answered}});
    s.out().Text(std::to_string(answered.size()) + " of " + std::to_string(macs.size()) + " machine numbers answered" +
                 (list.empty() ? "" : ": " + list) + "\n");
    return answered.empty() ? VELNOR_ERR_NO_REPLY : VELNOR_OK;
  });
}

}  // namespace velnor_cli

#include "session/explain.h"

#include <cmath>
#include <cstdio>

#include "core/text.h"
#include "link/frame.h"
#include "velnor.h"

namespace velnor_cli {

namespace {

// Bytes shown in a sentence; the trace has them all.
constexpr size_t kShownBytes = 24;

std::string Shown(const Bytes& bytes) {
  if (bytes.size() <= kShownBytes) return HexBytes(bytes);
  return HexBytes(Bytes(bytes.begin(), bytes.begin() + kShownBytes)) + " ... (" + std::to_string(bytes.size()) +
         " bytes)";
}

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 10 ? "%.1f ms" : "%.0f ms", ms);
  return text;
}

std::string Limit() { return std::to_string(kNetworkLimitMs / 1000) + " s"; }

Cause Make(const std::string& kind, const std::string& words, Json fields = Json::object()) {
  return Cause{kind, words, std::move(fields)};
}

// The reader at `where` names itself `answers`, where `mac` was asked.
Cause OtherMachine(const std::string& words, const std::string& address, int answers, Json fields) {
  fields["answers_as"] = answers;
  std::string advice;
  if (!address.empty()) {
    const std::string route = std::to_string(answers) + "=" + address;
    fields["use_route"] = route;
    advice =
        answers == 0 ? "; machine number 0 cannot be routed: renumber it over serial or USB" : ": use --route " + route;
  } else {
    advice = ": use machine number " + std::to_string(answers);
  }
  return Make("other-machine", words + advice, fields);
}

std::string ProbeWords(const Exchange& probe) {
  const ReplyJudgement who = JudgeReply(probe.request, probe.reply);
  if (probe.connect != ConnectOutcome::kConnected) return "";
  if (who.form == ReplyForm::kWhole) return "";
  if (probe.reply.empty()) return " (and no reply on 255 either)";
  return " (and on 255 a reply that is no answer: " + Shown(probe.reply) + ")";
}

// The reader took the connection, or the request, and said nothing: worth
// asking it on 255 who it is.
bool WasSilent(const Exchange& failed) {
  return failed.reply.empty() && failed.connect != ConnectOutcome::kRefused &&
         failed.connect != ConnectOutcome::kTimedOut && failed.connect != ConnectOutcome::kUnreachable &&
         failed.connect != ConnectOutcome::kFailed && failed.ending != Ending::kReaderReset &&
         failed.ending != Ending::kReaderClosed;
}

// What the exchange of a failed call shows. `probe`, when given, is the
// tool's own question to 255 after a silent exchange.
Cause CauseFromExchange(const Exchange& failed, const Exchange* probe, int mac) {
  const bool network = failed.connect != ConnectOutcome::kNotTried;
  const std::string where = network ? failed.reader + ":" + std::to_string(kReaderPort) : failed.reader;
  const std::string address = network ? failed.reader : "";
  Json fields = {{"reader", where}};
  switch (failed.connect) {
    case ConnectOutcome::kRefused:
      return Make("nothing-listening",
                  "nothing listening on " + where +
                      " (the connection was refused): no reader software runs at that address, or it is the "
                      "wrong address",
                  fields);
    case ConnectOutcome::kTimedOut:
      return Make("no-answer-to-connect",
                  "no answer to connect at " + where + " within " + Limit() +
                      ": the reader is off, the address is wrong, or a cable or firewall is in the way",
                  fields);
    case ConnectOutcome::kUnreachable:
      return Make("unreachable",
                  "no way to " + failed.reader + " from this computer (" + failed.connect_error +
                      "): check the address and this computer's network settings",
                  fields);
    case ConnectOutcome::kFailed:
      return Make("connect-failed", "cannot connect to " + where + ": " + failed.connect_error, fields);
    case ConnectOutcome::kNotTried:
    case ConnectOutcome::kConnected:
      break;
  }

  if (failed.reply.empty()) {
    if (failed.ending == Ending::kReaderReset) {
      return Make("reset",
                  "the connection to " + where + " was reset " +
                      (failed.request.empty() ? "before the request" : "after the request") + ", without a reply",
                  fields);
    }
    if (failed.ending == Ending::kReaderClosed) {
      return Make("closed", "the reader at " + where + " closed the connection without a reply", fields);
    }
    std::string words =
        network ? "connected to " + where + ", but no reply to machine " + std::to_string(mac) + " within " + Limit()
                : "no reply on " + where + " from machine " + std::to_string(mac);
    if (probe != nullptr) {
      const ReplyJudgement who = JudgeReply(probe->request, probe->reply);
      if (probe->connect == ConnectOutcome::kConnected && who.form == ReplyForm::kWhole && who.mac != mac) {
        return OtherMachine(words + "; the reader there answers on 255 as machine " + std::to_string(who.mac), address,
                            who.mac, fields);
      }
      if (who.form == ReplyForm::kWhole) {
        words += "; it answers on 255 as machine " + std::to_string(who.mac) + ", but not to this command";
      } else {
        words += ProbeWords(*probe);
      }
    }
    return Make("silent", words, fields);
  }

  fields["reply"] = HexPlain(failed.reply.data(), failed.reply.size());
  const ReplyJudgement judgement = JudgeReply(failed.request, failed.reply);
  const bool late = failed.host_gone_ms >= 0 && failed.reply_first_ms > failed.host_gone_ms;
  if (late) {
    const double after = failed.reply_first_ms - failed.request_ms;
    fields["reply_ms"] = std::round(after * 10) / 10;
    return Make("late", "the reply came after " + Ms(after) + ", too late: the library waits " + Limit(), fields);
  }
  switch (judgement.form) {
    case ReplyForm::kTwoBytes:
      return Make(
          "two-bytes",
          "the reader at " + where + " sent two bytes (" + HexBytes(failed.reply) + "), which count as no reply",
          fields);
    case ReplyForm::kMalformed:
      return Make("malformed", "a malformed reply from " + where + ": " + Shown(failed.reply), fields);
    case ReplyForm::kCut:
      return Make("cut",
                  "a reply cut short from " + where + ": " + Shown(failed.reply) +
                      (failed.ending == Ending::kReaderClosed ? " (then the reader closed)" : ""),
                  fields);
    case ReplyForm::kOtherMachine:
      return OtherMachine("a reply from machine " + std::to_string(judgement.mac) + ", not " + std::to_string(mac),
                          address, judgement.mac, fields);
    case ReplyForm::kWhole:
    case ReplyForm::kNone:
      break;
  }
  return Make("unexpected-reply",
              "the reply is not what this command takes: " + ReplyWords(failed.request, failed.reply) + " (" +
                  Shown(failed.reply) + ")",
              fields);
}

// A serial or USB link, where the tool sees no bytes: after the call to
// `mac` failed with `code`, the library's GetMacNo (asking 255) gave
// `who_code` and, on success, `who_mac`.
Cause CauseFromWhoAnswers(const std::string& path, int mac, int code, int who_code, int who_mac) {
  Json fields = {{"link", path}};
  const std::string asked = code == 2 ? "no reply from machine " + std::to_string(mac) + " on " + path
                                      : "a bad reply from machine " + std::to_string(mac) + " on " + path;
  if (who_code == 0 && who_mac != mac) {
    return OtherMachine(asked + "; the reader there answers on 255 as machine " + std::to_string(who_mac), "", who_mac,
                        fields);
  }
  if (who_code == 0) {
    return Make(code == 2 ? "silent" : "bad-reply",
                asked + "; it answers on 255 as machine " + std::to_string(mac) +
                    (code == 2 ? ", but not to this command"
                               : ", so its reply to this command was malformed, cut or of the wrong length"),
                fields);
  }
  if (who_code == 2) {
    return Make("nothing-answers",
                asked +
                    ", and nothing answers on 255 either: is the reader powered, the cable plugged in, and "
                    "is it the right port?",
                fields);
  }
  return Make("garbled",
              asked +
                  "; on 255 the answer is garbled too: several readers answering at once, or a device that "
                  "is no reader",
              fields);
}

// A routed call: the relay saw its exchange. A reader that says nothing may
// be another machine number: it is asked on 255.
Cause ExplainRouted(RelayService& relays, int mac, const std::string& address, std::vector<Exchange>* exchanges) {
  const Exchange* failed = nullptr;
  for (const Exchange& e : *exchanges) {
    if (!e.probe && e.reader == address) failed = &e;
  }
  if (failed == nullptr) return Cause();
  if (!WasSilent(*failed) || mac == velnor::kGetMacNoAddress) return CauseFromExchange(*failed, nullptr, mac);
  relays.StartProbe(address);
  relays.Settle(2 * kNetworkLimitMs + kSettleMs);
  const std::vector<Exchange> asked = relays.Take();
  const Cause cause = CauseFromExchange(*failed, asked.empty() ? nullptr : &asked.back(), mac);
  exchanges->insert(exchanges->end(), asked.begin(), asked.end());
  return cause;
}

// A call over the serial or USB link: the relayed serial port shows a bad
// reply; otherwise only a reader can tell its number, and on 255 everyone on
// the line answers. With 255 routed, the question would go to the network.
Cause ExplainSerialOrUsb(Session& session, int mac, int code, std::vector<Exchange>* exchanges) {
  if (session.serial_traced() && !exchanges->empty() && !WasSilent(exchanges->back())) {
    return CauseFromExchange(exchanges->back(), nullptr, mac);
  }
  if (mac == velnor::kGetMacNoAddress || !session.RouteOf(velnor::kGetMacNoAddress).empty()) return Cause();
  int who = -1;
  const int who_code = GetMacNo(&who);
  session.relays().Settle(kSettleMs);
  const std::vector<Exchange> asked = session.relays().Take();
  exchanges->insert(exchanges->end(), asked.begin(), asked.end());
  return CauseFromWhoAnswers(session.Path(mac), mac, code, who_code, who);
}

}  // namespace

bool ExplainsCode(int code) { return code == VELNOR_ERR_NO_REPLY || code == VELNOR_ERR_BAD_REPLY; }

Cause Explain(Session& session, int mac, int code, std::vector<Exchange>* exchanges) {
  const std::string address = session.RouteOf(mac);
  if (!address.empty()) return ExplainRouted(session.relays(), mac, address, exchanges);
  if (session.link_open()) return ExplainSerialOrUsb(session, mac, code, exchanges);
  return CauseUnreached(mac, session.link().routes);
}

Cause CauseUnreached(int mac, const std::vector<Route>& routes) {
  std::string listed;
  for (const Route& route : routes) listed += (listed.empty() ? "" : ", ") + std::to_string(route.mac);
  const std::string asked = mac == velnor::kGetMacNoAddress ? "machine number 255 (asked by get-mac)"
                                                            : "machine number " + std::to_string(mac);
  return Make("no-route",
              asked + " has no route (routed: " + listed +
                  ") and no serial or USB link is open, so nothing was sent; add --route " + std::to_string(mac) +
                  "=ADDRESS, or open a link",
              Json{{"mac", mac}});
}

}  // namespace velnor_cli

#include "reply_model.h"

#include <algorithm>

namespace velnor::fuzz::model {

namespace {

constexpr uint8_t kFrameStart = 0x10;
constexpr uint8_t kResetAnswerStart = 0x0A;
constexpr size_t kResetAnswerSize = 5;
constexpr size_t kFrameHeader = 3;  // 0x10, machine number, length
constexpr uint64_t kPollMs = 10;
constexpr uint64_t kGatherLimitMs = 1000;
constexpr uint32_t kQueueReady = 2;            // SI_CheckRXQueue: bytes can be read
constexpr size_t kUsbRoom = kReplyBuffer - 1;  // USB replies land from byte 1
constexpr uint8_t kLetterGetMacNo = 'A';
constexpr size_t kUsbMacNoAt = 4;  // USB reply byte that names the reader for 'A'

int Signed(uint8_t b) { return static_cast<int8_t>(b); }

// Bytes a frame needs by its own length byte (a negative one means no data).
size_t FrameSize(const Bytes& b) { return kFrameHeader + static_cast<size_t>(std::max(0, Signed(b[2]))); }

// The reply buffer as a command sees it: the bytes taken, then the zeros the
// exchange cleared it to.
Bytes InBuffer(const Bytes& taken) {
  Bytes reply(taken.begin(), taken.begin() + static_cast<long>(std::min(taken.size(), kReplyBuffer)));
  reply.resize(kReplyBuffer, 0);
  return reply;
}

Delivered Nothing() { return {}; }
Delivered Failed() { return {Delivered::kFailed, {}, nullptr}; }
Delivered Reply(Bytes reply, size_t arrived) { return {Delivered::kReply, std::move(reply), nullptr, arrived}; }
Delivered LinkFault(const char* what) { return {Delivered::kFailed, {}, what}; }

// ---------------------------------------------------------------------------
// The commands, one row each.

enum class Param : uint8_t { kNone, kCtrl, kSecond, kThird, kData };
enum class Op : uint8_t { kNone, kIs, kIsRequestMac, kIsEither, kSignedAtMost, kSignedAtLeast, kArrivedAtLeast };
enum class Out : uint8_t { kNone, kVersionText, kMacNo, kUids, kBlock };

// Argument `arg` (0: the machine number) must lie in 0..highest, else `code`.
// Negative values are refused too: the request would carry their low 8 bits.
struct ArgTest {
  int arg;
  int highest;
  int code;
};
// Reply byte `at` against `a` (and `b`), else `code`; kArrivedAtLeast: at
// least `a` reply bytes arrived.
struct ReplyTest {
  Op op;
  uint8_t at;
  int a;
  int b;
  int code;
};
// The control byte: `clear` always cleared, `feature` set or cleared by the switch.
struct Control {
  uint8_t clear;
  uint8_t feature;
};
struct Rule {
  uint8_t letter;
  int polls;
  int fixedMac;  // the request's machine number when the export takes none, else -1
  ArgTest tests[2];
  int testCount;
  Param params[3];
  ReplyTest reply[5];
  Out out;
  Control control;
};

constexpr ArgTest kMacBy1{0, 255, kArgument};
constexpr ArgTest kMacBy5{0, 255, kMachine};
constexpr ArgTest kBlockBy1{1, 243, kArgument};
constexpr ReplyTest kFrame{Op::kIs, 0, kFrameStart, 0, kBadReply};
constexpr ReplyTest kFromMac{Op::kIsRequestMac, 1, 0, 0, kBadReply};
constexpr ReplyTest kEnd{Op::kNone, 0, 0, 0, 0};
constexpr uint8_t kBell = 0x01, kLed = 0x02, kAutoBell = 0x10, kAutoRead = 0x20;

// clang-format off
// Columns: letter, polls, fixed machine number, argument tests and their count,
// request parameters, reply tests, outputs, control byte.
const Rule kRules[] = {
    // SetLED, SetBell: switching by hand ends the automatic bell.
    {'B', 20, -1, {kMacBy1}, 1, {Param::kCtrl}, {kFrame, kFromMac, kEnd}, Out::kNone, {kAutoBell, kLed}},
    {'B', 20, -1, {kMacBy1}, 1, {Param::kCtrl}, {kFrame, kFromMac, kEnd}, Out::kNone, {kAutoBell, kBell}},
    // AutoBell, SetAutoRead: their own bit only.
    {'B', 20, -1, {kMacBy1}, 1, {Param::kCtrl}, {kFrame, kFromMac, kEnd}, Out::kNone, {0, kAutoBell}},
    {'B', 20, -1, {kMacBy1}, 1, {Param::kCtrl}, {kFrame, kFromMac, kEnd}, Out::kNone, {0, kAutoRead}},
    // SetReg(mac, register byte, value 0..8)
    {'S', 30, -1, {kMacBy1, {2, 8, kArgument}}, 2, {Param::kSecond, Param::kThird}, {kFrame, kFromMac, kEnd},
     Out::kNone, {}},
    // ReadVersion
    {'V', 30, -1, {kMacBy1}, 1, {}, {kFrame, kFromMac, kEnd}, Out::kVersionText, {}},
    // SetNewMacNo(mac, new number): the reply comes from the old number.
    {'a', 20, -1, {kMacBy1, {1, 255, kArgument}}, 2, {Param::kSecond}, {kFrame, kFromMac, kEnd}, Out::kNone, {}},
    // GetMacNo: asks 255; whoever answers names itself in byte 1.
    {'A', 20, 255, {}, 0, {}, {kFrame, kEnd}, Out::kMacNo, {}},
    // ResetTCPIP: exactly this five-byte answer, machine number not compared.
    {'T', 30, -1, {kMacBy1}, 1, {},
     {{Op::kIs, 0, 0x0A, 0, kBadReply}, {Op::kIs, 1, 0xFC, 0, kBadReply}, {Op::kIs, 2, 0xFF, 0, kBadReply},
      {Op::kIs, 3, 0x85, 0, kBadReply}, {Op::kIs, 4, 0x00, 0, kBadReply}},
     Out::kNone, {}},
    // ReadUID: up to 64 identifier bytes; fewer than 8 means no whole tag.
    {'M', 50, -1, {kMacBy5}, 1, {},
     {kFrame, kFromMac, {Op::kSignedAtMost, 2, 64, 0, kBadReply}, {Op::kSignedAtLeast, 2, 8, 0, kReader}, kEnd},
     Out::kUids, {}},
    // ReadBlock(mac, block): length 4 or 5, and the 8 bytes that the block is taken from, even when the length
    // byte says 4; status above 1 (signed) is the reader's failure.
    {'R', 40, -1, {kBlockBy1, kMacBy5}, 2, {Param::kSecond},
     {kFrame, kFromMac, {Op::kIsEither, 2, 4, 5, kBadReply}, {Op::kArrivedAtLeast, 0, 8, 0, kBadReply},
      {Op::kSignedAtMost, 3, 1, 0, kReader}},
     Out::kBlock, {}},
    // WriteBlock(mac, block, data): acknowledged by length 4 and 'D'.
    {'W', 50, -1, {kBlockBy1, kMacBy5}, 2, {Param::kSecond, Param::kData},
     {kFrame, kFromMac, {Op::kIs, 2, 4, 0, kBadReply}, {Op::kIs, 3, 'D', 0, kReader}, kEnd}, Out::kNone, {}},
    // LockBlock(mac, block)
    {'L', 50, -1, {kBlockBy1, kMacBy5}, 2, {Param::kSecond},
     {kFrame, kFromMac, {Op::kIs, 2, 4, 0, kBadReply}, {Op::kIs, 3, 'D', 0, kReader}, kEnd}, Out::kNone, {}},
};
// clang-format on
static_assert(sizeof kRules / sizeof kRules[0] == kReadManyBlock, "one row per single command");

// Runs: blocks first .. first + count - 1, each tried up to this many times in
// a row; the last block a run may reach is one below the single commands' top.
struct RunRule {
  Export single;
  int lastBlock;
  int attempts;
};
const RunRule kRunRules[] = {{kReadBlock, 242, 11}, {kWriteBlock, 242, 11}};

bool Passes(const ReplyTest& t, const Delivered& d, const Bytes& request) {
  if (t.op == Op::kArrivedAtLeast) return d.arrived >= static_cast<size_t>(t.a);
  const Bytes& reply = d.reply;
  const uint8_t v = reply[t.at];
  switch (t.op) {
    case Op::kIs:
      return v == t.a;
    case Op::kIsRequestMac:
      return v == request[1];
    case Op::kIsEither:
      return v == t.a || v == t.b;
    case Op::kSignedAtMost:
      return Signed(v) <= t.a;
    case Op::kSignedAtLeast:
      return Signed(v) >= t.a;
    case Op::kArrivedAtLeast:
    case Op::kNone:
      return true;
  }
  return true;
}

void WriteOutputs(Out out, const Bytes& reply, int* number, uint8_t* buffer) {
  switch (out) {
    case Out::kNone:
      return;
    case Out::kVersionText: {
      const size_t n = static_cast<size_t>(std::max(0, Signed(reply[2])));
      std::copy(reply.begin() + 3, reply.begin() + 3 + static_cast<long>(n), buffer);
      buffer[n] = 0;
      return;
    }
    case Out::kMacNo:
      *number = reply[1];
      return;
    case Out::kUids: {
      const int n = Signed(reply[2]);
      *number = n / 8;
      std::copy(reply.begin() + 3, reply.begin() + 3 + n, buffer);
      return;
    }
    case Out::kBlock:
      *number = Signed(reply[3]);
      std::copy(reply.begin() + 4, reply.begin() + 8, buffer);
      return;
  }
}

bool InRange(int value, int highest) { return value >= 0 && value <= highest; }

int Single(Export which, const int (&args)[3], const uint8_t* data, LibraryState& state, int* number, uint8_t* buffer,
           const ExchangeFn& exchange) {
  const Rule& rule = kRules[which];
  if (!state.ready) return kNotReady;
  for (int i = 0; i < rule.testCount; ++i) {
    const ArgTest& t = rule.tests[i];
    if (!InRange(args[t.arg], t.highest)) return t.code;
  }
  const uint8_t mac = static_cast<uint8_t>(rule.fixedMac >= 0 ? rule.fixedMac : args[0]);
  if (rule.control.feature != 0) {
    // Kept whatever the reply brings.
    uint8_t ctrl = static_cast<uint8_t>(state.ctrl & ~rule.control.clear);
    ctrl = static_cast<uint8_t>(args[1] != 0 ? ctrl | rule.control.feature : ctrl & ~rule.control.feature);
    state.ctrl = ctrl;
  }
  Bytes request = {kFrameStart, mac, rule.letter};
  for (Param p : rule.params) {
    switch (p) {
      case Param::kNone:
        break;
      case Param::kCtrl:
        request.push_back(state.ctrl);
        break;
      case Param::kSecond:
        request.push_back(static_cast<uint8_t>(args[1]));
        break;
      case Param::kThird:
        request.push_back(static_cast<uint8_t>(args[2]));
        break;
      case Param::kData:
        request.insert(request.end(), data, data + 4);
        break;
    }
  }
  const Link link = state.routed(mac) ? Link::kNetwork : state.openLink;
  // No link for this machine number: "no reply" at once, nothing sent.
  const Delivered d = link == Link::kNone ? Nothing() : exchange(link, request, rule.polls);
  if (d.kind == Delivered::kNothing) return kNoReply;
  // A failed exchange leaves the reply buffer as cleared: the first test fails.
  const Delivered judged = d.kind == Delivered::kReply ? d : Reply(Bytes(kReplyBuffer, 0), 0);
  for (const ReplyTest& t : rule.reply) {
    if (t.op != Op::kNone && !Passes(t, judged, request)) return t.code;
  }
  WriteOutputs(rule.out, judged.reply, number, buffer);
  return kOk;
}

int Run(const RunRule& run, const Call& call, LibraryState& state, Memory& memory, const ExchangeFn& exchange) {
  if (!state.ready) return kNotReady;
  const int first = call.args[1];
  const int count = call.args[2];
  if (!InRange(first, run.lastBlock + 1)) return kArgument;
  if (static_cast<long long>(first) + count - 1 > run.lastBlock) return kArgument;
  int failures = 0;
  int result = kOk;
  for (int done = 0; done < count;) {
    const int args[3] = {call.args[0], first + done, 0};
    const uint8_t* data =
        call.data.size() >= 4u * static_cast<size_t>(done + 1) ? call.data.data() + 4 * done : nullptr;
    int status = 0;  // the run's own, not reported
    result = Single(run.single, args, data, state, &status, memory.buffer.data() + 4 * done, exchange);
    if (result == kOk) {
      failures = 0;
      ++done;
    } else if (++failures == run.attempts) {
      return result;
    }
  }
  return kOk;
}

}  // namespace

int WaitBudget(Export which) {
  if (which == kReadManyBlock) return kRules[kReadBlock].polls;
  if (which == kWriteManyBlock) return kRules[kWriteBlock].polls;
  return kRules[which].polls;
}

int Predict(const Call& call, LibraryState& state, Memory& memory, const ExchangeFn& exchange) {
  if (call.which == kReadManyBlock || call.which == kWriteManyBlock) {
    return Run(kRunRules[call.which - kReadManyBlock], call, state, memory, exchange);
  }
  return Single(call.which, call.args, call.data.data(), state, &memory.number, memory.buffer.data(), exchange);
}

// ---------------------------------------------------------------------------
// The links.

// Serial: poll every 10 ms; once the waiting count is non-zero and the same as
// at the last poll that saw bytes since the last read, read them (up to the
// room left of 280). A reply cut short of its own form (two bytes of a frame
// among them) is not ended there: polling goes on within the same budget for
// the rest, afresh.
struct SerialGathering {
  Bytes taken;
  bool whole = false;  // it ended with a reply whole by its own form
  int polls = 0;       // the polls made
};

SerialGathering GatherSerial(const Exchange& e, int budget) {
  SerialGathering g;
  Bytes waiting;
  size_t next = 0;
  size_t lastSeen = 0;
  while (g.polls < budget) {
    const int poll = ++g.polls;
    for (; next < e.serial.size() && e.serial[next].poll <= poll; ++next) {
      waiting.insert(waiting.end(), e.serial[next].bytes.begin(), e.serial[next].bytes.end());
    }
    if (waiting.empty()) continue;
    if (waiting.size() != lastSeen) {
      lastSeen = waiting.size();
      continue;
    }
    const size_t take = std::min(waiting.size(), kReplyBuffer - g.taken.size());
    g.taken.insert(g.taken.end(), waiting.begin(), waiting.begin() + static_cast<long>(take));
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(take));
    if (!ReplyCut(g.taken)) {
      g.whole = true;
      return g;
    }
    lastSeen = 0;
  }
  return g;
}

// Two bytes in all are no reply, at once when whole, else when the budget
// ends; any other reply still cut then fails the exchange.
Delivered JudgeSerial(const Exchange& e, int polls) {
  const SerialGathering g = GatherSerial(e, polls);
  if (g.whole) return g.taken.size() == 2 ? Nothing() : Reply(InBuffer(g.taken), g.taken.size());
  return g.taken.empty() || g.taken.size() == 2 ? Nothing() : Failed();
}

// A reader finishes every reply it started, however late, and nothing in a
// reply names its request. So when an exchange ends without a whole reply,
// the next serial request goes out only once everything that reached the
// port since that exchange's request is a whole reply by its own form, or
// once that exchange's budget has passed again since its last poll; either
// way what came is dropped before the request. The library polls for it
// meanwhile, but not past the end of that window, and not at all after a
// whole reply.
const char* JudgeSerialWait(const Exchange* previous, int previousPolls, const Exchange& next) {
  if (previous == nullptr) return next.pollsBefore == 0 ? nullptr : "serial: polls before the first request";
  const SerialGathering g = GatherSerial(*previous, previousPolls);
  const int waitPolls = next.pollsBefore - g.polls;
  if (waitPolls < 0) return "serial: the request before made fewer polls than its rules say";
  if (g.whole) return waitPolls == 0 ? nullptr : "serial: a wait before the request after a whole reply";
  // A failed exchange made all its polls; the window is its budget again.
  const uint64_t gaveUpMs = previous->writeMs + kPollMs * static_cast<uint64_t>(g.polls);
  const uint64_t windowEnd = gaveUpMs + kPollMs * static_cast<uint64_t>(std::max(0, previousPolls));
  if (next.writeMs < windowEnd) {
    Bytes came;
    for (const SerialPiece& p : previous->serial) {
      if (previous->writeMs + kPollMs * static_cast<uint64_t>(p.poll) <= next.writeMs) {
        came.insert(came.end(), p.bytes.begin(), p.bytes.end());
      }
    }
    if (came.empty() || ReplyCut(came)) {
      return "serial: a request went out before the late reply of the one before had come or its budget had passed";
    }
  }
  if (waitPolls > 0 && next.writeMs >= windowEnd + kPollMs) return "serial: a poll past the wait for a late reply";
  return nullptr;
}

bool NetworkReplyWhole(const Bytes& got) {
  if (got.empty()) return false;
  if (got[0] == kFrameStart) return got.size() >= kFrameHeader && got.size() >= FrameSize(got);
  if (got[0] == kResetAnswerStart) return got.size() >= kResetAnswerSize;
  return true;
}

bool ReplyCut(const Bytes& got) {
  if (got.empty()) return false;
  if (got[0] == kFrameStart) return got.size() < kFrameHeader || got.size() < FrameSize(got);
  if (got[0] == kResetAnswerStart) return got.size() < kResetAnswerSize;
  return false;
}

// Gathering: pieces are taken as they arrive until the reply is whole by its
// own form, 280 bytes are in, or the limit has passed (a piece arriving
// exactly at the limit still counts); running out of pieces means the peer
// closed or fell silent.
Bytes NetworkGathered(const std::vector<NetPiece>& pieces) {
  Bytes got;
  for (const NetPiece& p : pieces) {
    if (p.atMs > kGatherLimitMs) break;
    const size_t take = std::min(p.bytes.size(), kReplyBuffer - got.size());
    got.insert(got.end(), p.bytes.begin(), p.bytes.begin() + static_cast<long>(take));
    if (got.size() == kReplyBuffer || NetworkReplyWhole(got) || p.atMs >= kGatherLimitMs) break;
  }
  return got;
}

// Network: a failed connect or a short send fails; so does receiving
// nothing, or a reply cut short of its own form. Two bytes are no reply.
Delivered JudgeNetwork(const Exchange& e) {
  if (!e.connected || e.sendShortBy != 0) return Failed();
  const Bytes got = NetworkGathered(e.net);
  if (got.empty()) return Failed();
  if (got.size() == 2) return Nothing();
  if (ReplyCut(got)) return Failed();
  return Reply(InBuffer(got), got.size());
}

// USB: an exchange without SI_SetTimeouts, SI_Write, SI_CheckRXQueue or
// SI_Read fails, as does any failed step of the device re-open, the
// time-outs, the write or a read; nothing may be called after a failure.
// Before the write, what waits is read away in reads of at most the room
// (279 bytes from byte 1 of the reply buffer); a read that brings nothing
// fails. After the write, every time the queue reports bytes ready they are
// read whole: a count beyond the room left fails, as does a read reporting
// more than it was asked for. The reply is the count byte N (signed) and N
// more bytes: exactly N + 1 in all, else a failure; nothing read is no reply,
// and so is N = 0 (two bytes in serial form). The serial form is 0x10, the
// request's machine number (for 'A' USB byte 4, which a shorter reply does
// not carry: a failure), N - 1, then USB bytes 2 to N.
Delivered JudgeUsb(const Exchange& e) {
  if (e.usbExchangeFunctionMissing) return Failed();
  bool wrote = false;
  bool failed = false;
  Bytes got;
  const Bytes* lastBuffer = nullptr;
  for (size_t i = 0; i < e.usb.size(); ++i) {
    const UsbEvent& ev = e.usb[i];
    if (failed) return LinkFault("USB: the vendor library was called after a failed step");
    const UsbEvent* following = i + 1 < e.usb.size() ? &e.usb[i + 1] : nullptr;
    switch (ev.kind) {
      case UsbEvent::kGetNumDevices:
      case UsbEvent::kGetProductString:
      case UsbEvent::kSetTimeouts:
        failed = ev.status != 0;
        break;
      case UsbEvent::kOpen:
        break;  // a device that does not open again keeps its earlier handle
      case UsbEvent::kWrite:
        if (wrote) return LinkFault("USB: two writes in one exchange");
        failed = ev.status != 0;
        wrote = true;
        break;
      case UsbEvent::kCheckQueue:
        if (ev.queueStatus != kQueueReady) break;
        if (!wrote) {
          // Read away, in pieces that fit (however many; the library may give up on an endless queue).
          if (following != nullptr && following->kind == UsbEvent::kRead &&
              following->asked != std::min<uint32_t>(ev.waiting, kUsbRoom)) {
            return LinkFault("USB: a read before the request asks for other than what waits, up to the room");
          }
          break;
        }
        if (ev.waiting > kUsbRoom - got.size()) {
          failed = true;
          break;
        }
        if (following == nullptr || following->kind != UsbEvent::kRead || following->asked != ev.waiting) {
          return LinkFault("USB: the bytes reported ready were not read whole");
        }
        break;
      case UsbEvent::kRead:
        if (ev.status != 0) {
          failed = true;
          break;
        }
        if (!wrote) {
          failed = ev.got == 0;
          break;
        }
        if (ev.got > ev.asked) {
          failed = true;
          break;
        }
        got.insert(got.end(), ev.bytes.begin(), ev.bytes.end());
        lastBuffer = &ev.replyBuffer;
        break;
    }
  }
  if (failed || !wrote) return Failed();
  if (got.empty()) return Nothing();
  const int n = Signed(got[0]);
  if (static_cast<int>(got.size()) != n + 1) return Failed();
  if (n == 0) return Nothing();
  const bool getMacNo = e.request.size() > 2 && e.request[2] == kLetterGetMacNo;
  if (getMacNo && got.size() <= kUsbMacNoAt) return Failed();
  Bytes reply = *lastBuffer;
  reply[0] = kFrameStart;
  reply[1] = getMacNo ? got[kUsbMacNoAt] : e.request[1];
  reply[2] = static_cast<uint8_t>(n - 1);
  for (int k = 2; k <= n; ++k) reply[static_cast<size_t>(k) + 1] = got[static_cast<size_t>(k)];
  return Reply(std::move(reply), got.size() + 1);
}

}  // namespace velnor::fuzz::model

#include "commands.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "commands/command.h"
#include "link/library_state.h"
#include "velnor.h"

namespace velnor::fuzz {

namespace {

constexpr uint8_t kCanary = 0xCC;
constexpr int kIntCanary = 0x5A5A5A5A;
// A single exchange ends within this much fake time: a network connect wait
// and a receive of about a second each; serial and USB at most 51 polls.
constexpr uint64_t kExchangeBoundMs = 2100;
constexpr int kMaxAttemptsPerBlock = 11;

const char* const kNames[kExportCount] = {
    "SetLED", "SetBell", "AutoBell", "SetAutoRead", "SetReg", "ReadVersion", "SetNewMacNo",
    "GetMacNo", "ResetTCPIP", "ReadUID", "ReadBlock", "WriteBlock", "LockBlock",
    "ReadManyBlock", "WriteManyBlock"};

const char* current = "";

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "velnor fuzz check failed in %s: %s\n", current, what);
  std::abort();
}

// One byte of the tape as an argument: itself below `top`, else one of 16
// out-of-range or extreme values.
int Arg(Tape& tape, int top, const int (&specials)[16]) {
  const uint8_t b = tape.Choice();
  return b < top ? b : specials[(b - top) % 16];
}
const int kMacSpecials[16] = {240, 250, 254, 255, 256, 257, 300, 511,
                              -1, -2, -255, -256, INT_MAX, INT_MIN, INT_MIN + 1, 65536};
const int kBlockSpecials[16] = {240, 241, 242, 243, 244, 245, 255, 256,
                                300, -1, -244, INT_MAX, INT_MIN, 0x10005, -0xFFFB, INT_MAX - 243};
const int kCountSpecials[16] = {9, 10, 12, 16, 243, 244, 1000, -1,
                                -2, -243, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, 0, 1};
const int kSwitchSpecials[16] = {-1, INT_MIN, INT_MAX, 256, 2, 255, -256, 0x10000,
                                 0, 1, 0, 1, 0, 1, 0, 1};
const int kRegSpecials[16] = {-1, -2, -8, 8, 9, 10, 255, 256,
                              264, INT_MAX, INT_MIN, INT_MAX - 7, INT_MIN + 8, 0x108, -256, 0x7FFFFF08};

// VELNOR_FUZZ_TRACE=1 prints every command, for reading a crashing input.
void Trace(int mac, int result) {
  static const bool on = std::getenv("VELNOR_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "%s(%d) -> %d\n", current, mac, result);
}

// A run's block count: 0 to 8 (runs stay short), or one of the specials.
int CountArg(Tape& tape) {
  const uint8_t b = tape.Choice();
  return b < 0xF0 ? b % 9 : kCountSpecials[b - 0xF0];
}

bool InRange(int value, int highest) { return value >= 0 && value <= highest; }

// A heap buffer of exactly `size` bytes filled with the canary, so that the
// sanitizer sees any write beyond it and the check sees any write into it.
struct Output {
  explicit Output(size_t size) : size(size), bytes(new uint8_t[size]) { std::memset(bytes.get(), kCanary, size); }
  bool Untouched(size_t from = 0) const {
    for (size_t i = from; i < size; ++i) {
      if (bytes[i] != kCanary) return false;
    }
    return true;
  }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

struct IntOutput {
  IntOutput() : value(new int(kIntCanary)) {}
  std::unique_ptr<int> value;
};

// The control byte after a control command with switch `on`.
uint8_t NextCtrl(Export which, int on, uint8_t ctrl) {
  switch (which) {
    case kSetLED: return static_cast<uint8_t>((ctrl & ~0x10) & ~0x02) | (on ? 0x02 : 0);
    case kSetBell: return static_cast<uint8_t>((ctrl & ~0x10) & ~0x01) | (on ? 0x01 : 0);
    case kAutoBell: return static_cast<uint8_t>((ctrl & ~0x10) | (on ? 0x10 : 0));
    default: return static_cast<uint8_t>((ctrl & ~0x20) | (on ? 0x20 : 0));
  }
}

// At most one request went out, and it is `expected`. (A USB or network
// exchange that fails before its write sends none.)
bool LastRequestIs(const FuzzOs& os, size_t before, const Bytes& expected) {
  if (os.requests.size() == before) return true;
  return os.requests.size() == before + 1 && os.requests.back() == expected;
}

bool StandardReplyFrom(int macNo) { return RecvBuf[0] == 0x10 && RecvBuf[1] == static_cast<uint8_t>(macNo); }

}  // namespace

void RunCommand(Tape& tape, FuzzOs& os) {
  const Export which = static_cast<Export>(tape.Choice() % kExportCount);
  current = kNames[which];
  const size_t requestsBefore = os.requests.size();
  const uint64_t startMs = os.now;
  const uint8_t ctrlBefore = CtrlByte;
  const int mac = which == kGetMacNo ? 255 : Arg(tape, 0xF0, kMacSpecials);
  const bool macOk = InRange(mac, 255);
  const uint8_t m = static_cast<uint8_t>(mac);
  int refusal = 0;  // the code that the arguments alone decide, 0 when none
  int result = -1;

  switch (which) {
    case kSetLED: case kSetBell: case kAutoBell: case kSetAutoRead: {
      const int on = Arg(tape, 0xF0, kSwitchSpecials);
      const uint8_t expectedCtrl = NextCtrl(which, on, ctrlBefore);
      result = which == kSetLED ? SetLED(mac, on) : which == kSetBell ? SetBell(mac, on)
             : which == kAutoBell ? AutoBell(mac, on) : SetAutoRead(mac, on);
      refusal = macOk ? 0 : VELNOR_ERR_ARGUMENT;
      if (refusal == 0) {
        Check(CtrlByte == expectedCtrl, "control byte update");
        Check(LastRequestIs(os, requestsBefore, {0x10, m, 'B', expectedCtrl}), "request");
        if (result == VELNOR_OK) Check(StandardReplyFrom(mac), "accepted a reply that fails the standard tests");
      } else {
        Check(CtrlByte == ctrlBefore, "refused call changed the control byte");
      }
      break;
    }
    case kSetReg: {
      const uint8_t reg = tape.Choice();
      const int value = Arg(tape, 0xF0, kRegSpecials);
      result = SetReg(mac, reg, value);
      refusal = macOk && InRange(value, 8) ? 0 : VELNOR_ERR_ARGUMENT;
      if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'S', reg, static_cast<uint8_t>(value)}), "request");
      if (result == VELNOR_OK) Check(StandardReplyFrom(mac), "accepted a reply that fails the standard tests");
      break;
    }
    case kReadVersion: {
      Output text(128);
      result = ReadVersion(mac, reinterpret_cast<char*>(text.bytes.get()));
      refusal = macOk ? 0 : VELNOR_ERR_ARGUMENT;
      if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'V'}), "request");
      if (result == VELNOR_OK) {
        Check(StandardReplyFrom(mac), "accepted a reply that fails the standard tests");
        const int length = static_cast<int8_t>(RecvBuf[2]);
        const size_t copied = length > 0 ? static_cast<size_t>(length) : 0;
        Check(std::memcmp(text.bytes.get(), RecvBuf + 3, copied) == 0 && text.bytes[copied] == 0,
              "version text is not the reply's");
        Check(text.Untouched(copied + 1), "wrote past the version text");
      } else {
        Check(text.Untouched(), "wrote the version text on failure");
      }
      break;
    }
    case kSetNewMacNo: {
      const int newMac = Arg(tape, 0xF0, kMacSpecials);
      result = SetNewMacNo(mac, newMac);
      refusal = macOk && InRange(newMac, 255) ? 0 : VELNOR_ERR_ARGUMENT;
      if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'a', static_cast<uint8_t>(newMac)}), "request");
      if (result == VELNOR_OK) Check(StandardReplyFrom(mac), "accepted a reply that fails the standard tests");
      break;
    }
    case kGetMacNo: {
      IntOutput number;
      result = GetMacNo(number.value.get());
      Check(LastRequestIs(os, requestsBefore, {0x10, 255, 'A'}), "request");
      if (result == VELNOR_OK) {
        Check(RecvBuf[0] == 0x10 && *number.value == RecvBuf[1], "machine number is not reply byte 1");
      } else {
        Check(*number.value == kIntCanary, "wrote the machine number on failure");
      }
      break;
    }
    case kResetTCPIP: {
      result = ResetTCPIP(mac);
      refusal = macOk ? 0 : VELNOR_ERR_ARGUMENT;
      if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'T'}), "request");
      static const uint8_t kAnswer[] = {0x0A, 0xFC, 0xFF, 0x85, 0x00};
      if (result == VELNOR_OK) Check(std::memcmp(RecvBuf, kAnswer, sizeof kAnswer) == 0, "accepted a wrong answer");
      break;
    }
    case kReadUID: {
      IntOutput count;
      Output uids(64);
      result = ReadUID(mac, count.value.get(), uids.bytes.get());
      refusal = macOk ? 0 : VELNOR_ERR_MACHINE;
      if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'M'}), "request");
      if (result == VELNOR_OK) {
        Check(StandardReplyFrom(mac), "accepted a reply that fails the standard tests");
        const int length = static_cast<int8_t>(RecvBuf[2]);
        Check(length >= 8 && length <= 64, "identifier length out of range");
        Check(*count.value == length / 8, "identifier count");
        Check(std::memcmp(uids.bytes.get(), RecvBuf + 3, static_cast<size_t>(length)) == 0, "identifiers are not the reply's");
        Check(uids.Untouched(static_cast<size_t>(length)), "wrote past the identifiers");
      } else {
        Check(*count.value == kIntCanary && uids.Untouched(), "wrote identifiers on failure");
      }
      break;
    }
    case kReadBlock: case kWriteBlock: case kLockBlock: {
      const int block = Arg(tape, 0xF0, kBlockSpecials);
      refusal = !InRange(block, 243) ? VELNOR_ERR_ARGUMENT : !macOk ? VELNOR_ERR_MACHINE : 0;
      const uint8_t b = static_cast<uint8_t>(block);
      if (which == kReadBlock) {
        IntOutput status;
        Output data(4);
        result = ReadBlock(mac, block, status.value.get(), data.bytes.get());
        if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'R', b}), "request");
        if (result == VELNOR_OK) {
          Check(StandardReplyFrom(mac) && (RecvBuf[2] == 4 || RecvBuf[2] == 5), "accepted a malformed reply");
          Check(*status.value == static_cast<int8_t>(RecvBuf[3]) && *status.value <= 1, "block status");
          Check(std::memcmp(data.bytes.get(), RecvBuf + 4, 4) == 0, "block data are not the reply's");
        } else {
          Check(*status.value == kIntCanary && data.Untouched(), "wrote the block on failure");
        }
      } else if (which == kWriteBlock) {
        Output data(4);
        for (size_t i = 0; i < 4; ++i) data.bytes[i] = tape.Choice();
        result = WriteBlock(mac, block, data.bytes.get());
        if (refusal == 0) {
          Check(LastRequestIs(os, requestsBefore, {0x10, m, 'W', b, data.bytes[0], data.bytes[1], data.bytes[2], data.bytes[3]}),
                "request");
        }
      } else {
        result = LockBlock(mac, block);
        if (refusal == 0) Check(LastRequestIs(os, requestsBefore, {0x10, m, 'L', b}), "request");
      }
      if (which != kReadBlock && result == VELNOR_OK) {
        Check(StandardReplyFrom(mac) && RecvBuf[2] == 4 && RecvBuf[3] == 'D', "accepted an unacknowledged reply");
      }
      break;
    }
    case kReadManyBlock: case kWriteManyBlock: {
      const int first = Arg(tape, 0xF0, kBlockSpecials);
      const int count = CountArg(tape);
      const bool runOk = InRange(first, 243) && static_cast<long long>(first) + count <= 243;
      Output data(count > 0 && runOk ? 4 * static_cast<size_t>(count) : 4);
      if (which == kWriteManyBlock) {
        for (size_t i = 0; i < data.size; ++i) data.bytes[i] = static_cast<uint8_t>(i);
      }
      result = which == kReadManyBlock ? ReadManyBlock(mac, first, count, data.bytes.get())
                                       : WriteManyBlock(mac, first, count, data.bytes.get());
      Trace(mac, result);
      // A run that cannot start, is empty, or is refused by its single
      // command sends nothing.
      refusal = !runOk ? VELNOR_ERR_ARGUMENT : count <= 0 ? 0 : !macOk ? VELNOR_ERR_MACHINE : 0;
      if (!runOk || count <= 0 || !macOk) {
        Check(os.requests.size() == requestsBefore, "sent a request");
        Check(result == refusal, "result of a run that cannot run");
        if (which == kReadManyBlock) Check(data.Untouched(), "wrote blocks of a run that cannot run");
      } else {
        const size_t attempts = static_cast<size_t>(count) * kMaxAttemptsPerBlock;
        Check(os.requests.size() - requestsBefore <= attempts, "number of attempts");
        Check(os.now - startMs <= attempts * kExchangeBoundMs, "took too long");
        for (size_t i = requestsBefore; i < os.requests.size(); ++i) {
          const Bytes& r = os.requests[i];
          Check(r.size() >= 4 && r[1] == m && r[2] == (which == kReadManyBlock ? 'R' : 'W') &&
                    r[3] >= first && r[3] < first + count,
                "request of a run");
        }
        Check(result == VELNOR_OK || result == VELNOR_ERR_NO_REPLY || result == VELNOR_ERR_BAD_REPLY ||
                  result == VELNOR_ERR_READER,
              "result");
      }
      return;
    }
    default:
      return;
  }

  Trace(mac, result);
  if (refusal != 0) {
    Check(result == refusal, "refusal code");
    Check(os.requests.size() == requestsBefore, "sent a request for refused arguments");
    return;
  }
  Check(os.now - startMs <= kExchangeBoundMs, "took too long");
  const bool tagCommand = which >= kReadUID;
  Check(result == VELNOR_OK || result == VELNOR_ERR_NO_REPLY || result == VELNOR_ERR_BAD_REPLY ||
            (tagCommand && result == VELNOR_ERR_READER),
        "result");
}

}  // namespace velnor::fuzz

#include "commands.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/library_state.h"  // CommFlags and CtrlByte, observed only
#include "velnor.h"

namespace velnor::fuzz {

namespace {

constexpr uint8_t kCanary = 0xCC;
constexpr int kIntCanary = 0x5A5A5A5A;
// A single exchange ends within this much fake time: a network connect wait
// and a receive of about a second each; serial and USB at most 51 polls.
constexpr uint64_t kExchangeBoundMs = 2100;

const char* const kNames[kExportCount] = {"SetLED",      "SetBell",     "AutoBell",  "SetAutoRead",   "SetReg",
                                          "ReadVersion", "SetNewMacNo", "GetMacNo",  "ResetTCPIP",    "ReadUID",
                                          "ReadBlock",   "WriteBlock",  "LockBlock", "ReadManyBlock", "WriteManyBlock"};

// One byte of the tape as an argument: itself below `top`, else one of 16
// out-of-range or extreme values.
int Arg(Tape& tape, int top, const int (&specials)[16]) {
  const uint8_t b = tape.Choice();
  return b < top ? b : specials[(b - top) % 16];
}
const int kMacSpecials[16] = {240, 250, 254,  255,  256,     257,     300,         511,
                              -1,  -2,  -255, -256, INT_MAX, INT_MIN, INT_MIN + 1, 65536};
const int kBlockSpecials[16] = {240, 241, 242,  243,     244,     245,     255,     256,
                                300, -1,  -244, INT_MAX, INT_MIN, 0x10005, -0xFFFB, INT_MAX - 243};
const int kCountSpecials[16] = {9,  10,   12,      16,      243,         244,         1000, -1,
                                -2, -243, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1, 0,    1};
const int kSwitchSpecials[16] = {-1, INT_MIN, INT_MAX, 256, 2, 255, -256, 0x10000, 0, 1, 0, 1, 0, 1, 0, 1};
const int kRegSpecials[16] = {-1,  -2,      -8,      8,           9,           10,    255,  256,
                              264, INT_MAX, INT_MIN, INT_MAX - 7, INT_MIN + 8, 0x108, -256, 0x7FFFFF08};

// A run's block count: 0 to 8 (runs stay short), or one of the specials.
int CountArg(Tape& tape) {
  const uint8_t b = tape.Choice();
  return b < 0xF0 ? b % 9 : kCountSpecials[b - 0xF0];
}

bool RunFits(int first, int count) {
  return first >= 0 && first <= 243 && static_cast<long long>(first) + count <= 243;
}

model::Call TakeCall(Tape& tape) {
  model::Call call;
  call.which = static_cast<Export>(tape.Choice() % kExportCount);
  call.args[0] = call.which == kGetMacNo ? 255 : Arg(tape, 0xF0, kMacSpecials);
  switch (call.which) {
    case kSetLED:
    case kSetBell:
    case kAutoBell:
    case kSetAutoRead:
      call.args[1] = Arg(tape, 0xF0, kSwitchSpecials);
      break;
    case kSetReg:
      call.args[1] = tape.Choice();
      call.args[2] = Arg(tape, 0xF0, kRegSpecials);
      break;
    case kSetNewMacNo:
      call.args[1] = Arg(tape, 0xF0, kMacSpecials);
      break;
    case kReadBlock:
    case kLockBlock:
      call.args[1] = Arg(tape, 0xF0, kBlockSpecials);
      break;
    case kWriteBlock:
      call.args[1] = Arg(tape, 0xF0, kBlockSpecials);
      for (int i = 0; i < 4; ++i) call.data.push_back(tape.Choice());
      break;
    case kReadManyBlock:
    case kWriteManyBlock:
      call.args[1] = Arg(tape, 0xF0, kBlockSpecials);
      call.args[2] = CountArg(tape);
      if (call.which == kWriteManyBlock) {
        const size_t size =
            call.args[2] > 0 && RunFits(call.args[1], call.args[2]) ? 4 * static_cast<size_t>(call.args[2]) : 4;
        for (size_t i = 0; i < size; ++i) call.data.push_back(static_cast<uint8_t>(i));
      }
      break;
    default:
      break;
  }
  return call;
}

// The caller's buffer: exactly its documented size, on the heap so that the
// sanitizer sees any write beyond it.
size_t BufferSize(const model::Call& call) {
  switch (call.which) {
    case kReadVersion:
      return 128;
    case kReadUID:
      return 64;
    case kReadBlock:
      return 4;
    case kWriteBlock:
    case kWriteManyBlock:
      return call.data.size();
    case kReadManyBlock:
      return call.args[2] > 0 && RunFits(call.args[1], call.args[2]) ? 4 * static_cast<size_t>(call.args[2]) : 4;
    default:
      return 0;
  }
}

int Invoke(const model::Call& c, int* number, uint8_t* buffer) {
  const int mac = c.args[0];
  switch (c.which) {
    case kSetLED:
      return SetLED(mac, c.args[1]);
    case kSetBell:
      return SetBell(mac, c.args[1]);
    case kAutoBell:
      return AutoBell(mac, c.args[1]);
    case kSetAutoRead:
      return SetAutoRead(mac, c.args[1]);
    case kSetReg:
      return SetReg(mac, static_cast<unsigned char>(c.args[1]), c.args[2]);
    case kReadVersion:
      return ReadVersion(mac, reinterpret_cast<char*>(buffer));
    case kSetNewMacNo:
      return SetNewMacNo(mac, c.args[1]);
    case kGetMacNo:
      return GetMacNo(number);
    case kResetTCPIP:
      return ResetTCPIP(mac);
    case kReadUID:
      return ReadUID(mac, number, buffer);
    case kReadBlock:
      return ReadBlock(mac, c.args[1], number, buffer);
    case kWriteBlock:
      return WriteBlock(mac, c.args[1], buffer);
    case kLockBlock:
      return LockBlock(mac, c.args[1]);
    case kReadManyBlock:
      return ReadManyBlock(mac, c.args[1], c.args[2], buffer);
    case kWriteManyBlock:
      return WriteManyBlock(mac, c.args[1], c.args[2], buffer);
    default:
      return -1;
  }
}

void PrintBytes(const char* label, const Bytes& b, size_t most) {
  std::fprintf(stderr, "  %s:", label);
  for (size_t i = 0; i < b.size() && i < most; ++i) std::fprintf(stderr, " %02X", b[i]);
  if (b.size() > most) std::fprintf(stderr, " ... (%zu bytes)", b.size());
  std::fprintf(stderr, "\n");
}

const char* LinkName(model::Link link) {
  switch (link) {
    case model::Link::kSerial:
      return "serial";
    case model::Link::kUsb:
      return "USB";
    case model::Link::kNetwork:
      return "network";
    default:
      return "none";
  }
}

// What went into one call, for the report of a failed check.
struct Record {
  const model::Call* call = nullptr;
  int result = -1;
  int expected = -1;
  std::vector<model::Delivered> delivered;
};
Record record;

void Check(bool ok, const char* what) {
  if (ok) return;
  const model::Call& c = *record.call;
  std::fprintf(stderr, "velnor fuzz check failed in %s(%d, %d, %d): %s\n", kNames[c.which], c.args[0], c.args[1],
               c.args[2], what);
  std::fprintf(stderr, "  result %d, the rules say %d\n", record.result, record.expected);
  for (const model::Delivered& d : record.delivered) {
    static const char* const kKinds[] = {"no reply", "failed", "reply"};
    std::fprintf(stderr, "  exchange: %s", kKinds[d.kind]);
    if (d.kind == model::Delivered::kReply) std::fprintf(stderr, ", %zu bytes arrived", d.arrived);
    std::fputc('\n', stderr);
    if (d.kind == model::Delivered::kReply) PrintBytes("reply", d.reply, 16);
  }
  std::abort();
}

// VELNOR_FUZZ_TRACE=1 prints every command, for reading a failing input.
void Trace(const model::Call& c, int result, size_t exchanges) {
  static const bool on = std::getenv("VELNOR_FUZZ_TRACE") != nullptr;
  if (on) {
    std::fprintf(stderr, "%s(%d, %d, %d) -> %d after %zu exchange(s)\n", kNames[c.which], c.args[0], c.args[1],
                 c.args[2], result, exchanges);
  }
}

}  // namespace

void RunCommand(Tape& tape, FuzzOs& os, model::LibraryState& state) {
  const model::Call call = TakeCall(tape);
  record = Record{};
  record.call = &call;
  Check((CommFlags != 0) == state.ready, "the session's readiness");

  // The caller's memory, and the model's copy of it.
  const size_t size = BufferSize(call);
  std::unique_ptr<uint8_t[]> buffer(size > 0 ? new uint8_t[size] : nullptr);
  model::Memory memory;
  memory.number = kIntCanary;
  memory.buffer = call.data.empty() ? Bytes(size, kCanary) : call.data;
  if (size > 0) std::memcpy(buffer.get(), memory.buffer.data(), size);
  std::unique_ptr<int> number(new int(kIntCanary));

  os.exchanges.clear();
  const uint64_t startMs = os.nowMs;
  record.result = Invoke(call, number.get(), buffer.get());
  Trace(call, record.result, os.exchanges.size());

  size_t used = 0;
  bool missing = false;
  const model::ExchangeFn exchange = [&](model::Link link, const Bytes& request, int polls) {
    if (used >= os.exchanges.size()) {
      missing = true;
      return model::Delivered{};
    }
    const model::Exchange& e = os.exchanges[used++];
    if (e.link != link) {
      std::fprintf(stderr, "  exchange %zu went over the %s link, the rules say %s\n", used, LinkName(e.link),
                   LinkName(link));
      Check(false, "exchange over another link");
    }
    if (e.request != request) {
      PrintBytes("request sent", e.request, 16);
      PrintBytes("the rules say", request, 16);
      Check(false, "request");
    }
    if (link == model::Link::kSerial) {
      const char* fault =
          model::JudgeSerialWait(state.serialBefore ? &state.lastSerial : nullptr, state.lastSerialPolls, e);
      if (fault != nullptr) Check(false, fault);
      state.serialBefore = true;
      state.lastSerial = e;
      state.lastSerialPolls = polls;
    }
    model::Delivered d = link == model::Link::kSerial    ? model::JudgeSerial(e, polls)
                         : link == model::Link::kNetwork ? model::JudgeNetwork(e)
                                                         : model::JudgeUsb(e);
    if (d.linkFault != nullptr) Check(false, d.linkFault);
    record.delivered.push_back(d);
    return d;
  };
  record.expected = model::Predict(call, state, memory, exchange);

  Check(record.result == record.expected, "result code");
  Check(!missing, "fewer exchanges than the rules call for");
  Check(used == os.exchanges.size(), "more exchanges than the rules call for");
  Check(CtrlByte == state.ctrl, "control byte");
  Check(*number == memory.number, "the integer output");
  Check(size == 0 || std::memcmp(buffer.get(), memory.buffer.data(), size) == 0, "the caller's buffer");
  Check(os.nowMs - startMs <= os.exchanges.size() * kExchangeBoundMs, "took too long");
}

}  // namespace velnor::fuzz

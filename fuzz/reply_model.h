// A second statement of what every export must do, written apart from the
// library: a table of the commands' rules (letter, wait budget, argument tests
// and reply tests in order with their codes, outputs) and the rules by which
// each link turns what a reader sent into the reply that a command judges.
// It includes nothing from src/ and shares none of the library's constants,
// so a fault in either shows up as a disagreement when the fuzzers run both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velnor::fuzz {

using Bytes = std::vector<uint8_t>;

// The exports the fuzzers call, in the order of their selector byte.
enum Export : uint8_t {
  kSetLED,
  kSetBell,
  kAutoBell,
  kSetAutoRead,
  kSetReg,
  kReadVersion,
  kSetNewMacNo,
  kGetMacNo,
  kResetTCPIP,
  kReadUID,
  kReadBlock,
  kWriteBlock,
  kLockBlock,
  kReadManyBlock,
  kWriteManyBlock,
  kExportCount
};

namespace model {

// Result codes.
enum Code : int { kOk = 0, kArgument = 1, kNoReply = 2, kBadReply = 3, kReader = 4, kMachine = 5, kNotReady = 9 };

// Size of the reply buffer; also the most bytes a link ever takes.
constexpr size_t kReplyBuffer = 280;

enum class Link : uint8_t { kNone, kSerial, kUsb, kNetwork };

// What the fake OS saw of one exchange: what the reader sent and when, or
// what the vendor library reported, decided by the fuzzer's input.
struct SerialPiece {
  int poll;  // waiting from this poll on (1 = the first poll)
  Bytes bytes;
};
struct NetPiece {
  uint64_t atMs;  // arrival, counted from the end of the send
  Bytes bytes;
};
struct UsbEvent {
  enum Kind : uint8_t { kGetNumDevices, kGetProductString, kOpen, kSetTimeouts, kCheckQueue, kRead, kWrite } kind;
  int status = 0;
  uint32_t waiting = 0;      // kCheckQueue: the count reported
  uint32_t queueStatus = 0;  // kCheckQueue
  uint32_t asked = 0;        // kRead: the count asked for
  uint32_t got = 0;          // kRead: the count reported read
  Bytes bytes;               // kRead: what stands at the destination afterwards, `got` bytes when got <= asked
  Bytes replyBuffer;         // kRead: the whole reply buffer afterwards
};
struct Exchange {
  Link link = Link::kNone;
  Bytes request;  // serial form
  // Serial: what reached the port after the request, in pieces: the reply,
  // and what was still coming of earlier replies (a reader finishes every
  // reply it started); when the request was written, on the fake clock; and
  // the polls the library made since the serial request before.
  std::vector<SerialPiece> serial;
  uint64_t writeMs = 0;
  int pollsBefore = 0;
  // Network.
  bool connected = false;
  int sendShortBy = 0;
  std::vector<NetPiece> net;
  // USB: every vendor call from the start of the exchange, in order.
  std::vector<UsbEvent> usb;
  bool usbExchangeFunctionMissing = false;  // SI_SetTimeouts, SI_Write, SI_CheckRXQueue or SI_Read
};

// What an exchange hands the command: nothing ("no reply"), a failure, or a
// reply as the reply buffer holds it (kReplyBuffer bytes) with the number of
// its bytes that arrived, in frame form. `linkFault` names a rule of the link
// itself that the library broke.
struct Delivered {
  enum Kind : uint8_t { kNothing, kFailed, kReply } kind = kNothing;
  Bytes reply;
  const char* linkFault = nullptr;
  size_t arrived = 0;
};

// The exchange rules of each link.
Delivered JudgeSerial(const Exchange& exchange, int polls);
// Serial, from one exchange to the next: the wait before `next`'s request,
// which follows `previous` (made with a budget of `previousPolls`; nullptr
// when none came since the link opened). A broken rule's text, else nullptr.
const char* JudgeSerialWait(const Exchange* previous, int previousPolls, const Exchange& next);
Delivered JudgeNetwork(const Exchange& exchange);
Delivered JudgeUsb(const Exchange& exchange);

// Replies by their own form: a frame (0x10) is whole at 3 bytes plus its
// length byte read as signed (negative: 3); the reset answer (0x0A) at 5;
// anything else at its first byte. Cut: a frame without its length byte or
// without all the data that announces, or a partial reset answer. The network
// gathering ends at a whole reply; a serial read of a cut one waits for more.
bool NetworkReplyWhole(const Bytes& got);
bool ReplyCut(const Bytes& got);
// What the network gathering ends with: the bytes taken, given the pieces.
Bytes NetworkGathered(const std::vector<NetPiece>& pieces);

// One export call.
struct Call {
  Export which = kSetLED;
  int args[3] = {};  // the machine number, then the export's own integer arguments in order
  Bytes data;        // WriteBlock's 4 bytes; WriteManyBlock's 4 per block
};

// The library as the model sees it.
struct LibraryState {
  bool ready = false;           // a link is open or a route was added
  Link openLink = Link::kNone;  // the serial or USB link that is open
  bool (*routed)(uint8_t macNo) = nullptr;
  uint8_t ctrl = 0;  // the control byte; Predict keeps it
  // The last serial exchange since the link opened, and its budget: what
  // the next one's wait is judged against.
  bool serialBefore = false;
  Exchange lastSerial;
  int lastSerialPolls = 0;
};

// The caller's memory: `number` for GetMacNo's machine number, ReadUID's
// count or ReadBlock's status; `buffer` for the text, identifiers or blocks.
struct Memory {
  int number = 0;
  Bytes buffer;
};

// Runs one exchange the model expects: given the link, the request (serial
// form) and the wait budget, what the link delivered.
using ExchangeFn = std::function<Delivered(Link link, const Bytes& request, int polls)>;

// The code `call` must return; updates `state.ctrl` and `memory` as the
// export must, and asks `exchange` for every exchange it must make, in order.
int Predict(const Call& call, LibraryState& state, Memory& memory, const ExchangeFn& exchange);

// The wait budget of an export's requests, in 10 ms polls.
int WaitBudget(Export which);

}  // namespace model
}  // namespace velnor::fuzz

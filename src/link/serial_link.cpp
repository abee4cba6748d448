#include "link/serial_link.h"

#include <cstring>

#include "link/frame.h"
#include "link/library_state.h"
#include "link/link_result.h"
#include "link/os.h"

namespace velnor {

SerialPort CommHandle = nullptr;
LateSerialReply LateReply;

namespace {

// "COM" and the port number in decimal, with a minus sign when negative.
// (Written out by hand: a printf would bring a whole formatting engine into
// the DLL for this one line.)
void PortName(int port, char (&name)[16]) {
  char digits[10];
  int count = 0;
  unsigned magnitude = port < 0 ? 0u - static_cast<unsigned>(port) : static_cast<unsigned>(port);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = name;
  std::memcpy(out, "COM", 3);
  out += 3;
  if (port < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

// A failed read, or a reply that never arrived whole: the exchange gives 0
// and leaves no frame for the command to judge.
int NoFrame() {
  std::memset(RecvBuf, 0, sizeof RecvBuf);
  return kSerialReadFailed;
}

// How far the poll rule has come with one reply: the count remembered from
// the last poll that saw bytes since the last read, and the bytes read into
// RecvBuf so far.
struct Gathering {
  int lastSeen;
  int total;
};

enum class Gathered { kWhole, kOutOfTime, kReadFailed };

// Polls every 10 ms while `goOn()` allows. Once the count of waiting bytes is
// non-zero and the same as at the last poll that saw bytes, reads them into
// RecvBuf after those read so far. A reader that pauses inside a reply has it
// read up to the pause; when its own form says more is coming, polling goes
// on for the rest rather than hand the command zeros in place of the missing
// bytes. Two bytes of a frame (0x10 and a machine number) have no length byte
// yet: they are waited on like one, or the rest would arrive during the next
// request and pass for its reply.
template <typename GoOn>
Gathered Gather(Os& os, Gathering& reply, GoOn&& goOn) {
  while (goOn()) {
    os.SleepMs(kPollIntervalMs);
    const int waiting = os.SerialQueuedBytes(CommHandle);
    if (waiting <= 0) continue;  // a quiet poll keeps the remembered count
    if (waiting != reply.lastSeen) {
      reply.lastSeen = waiting;
      continue;
    }
    const int room = kFrameSize - reply.total;
    const int got = os.SerialRead(CommHandle, RecvBuf + reply.total, waiting < room ? waiting : room);
    if (got <= 0) return Gathered::kReadFailed;
    reply.total += got;
    if (ClassifyReply(RecvBuf, reply.total) != ReplyShape::kCut) return Gathered::kWhole;
    reply.lastSeen = 0;
  }
  return Gathered::kOutOfTime;
}

// The exchange gives up without a whole reply; the reader may still be
// sending it. Keeps what the next exchange needs to go on waiting for it.
void ExpectLateReply(Os& os, const Gathering& reply, int polls) {
  LateReply.pending = true;
  LateReply.untilMs = os.MonotonicMs() + static_cast<uint64_t>(polls > 0 ? polls * kPollIntervalMs : 0);
  LateReply.lastSeen = reply.lastSeen;
  LateReply.gathered = reply.total;
  std::memcpy(LateReply.head, RecvBuf, sizeof LateReply.head);
}

// A reader finishes the reply it started, however late. When the last
// exchange gave up without a whole reply, goes on waiting for it where that
// exchange stopped, by the same poll rule, until it is whole or that
// exchange's budget has passed once more since it gave up (the time between
// the calls counts), so that the purge drops it rather than the next request
// take it for its reply. A quiet line is waited on to the end of that
// window: the reply may still begin at any time in it.
void AwaitLateReply(Os& os) {
  if (!LateReply.pending) return;
  LateReply.pending = false;
  Gathering reply{LateReply.lastSeen, LateReply.gathered};
  std::memcpy(RecvBuf, LateReply.head, sizeof LateReply.head);
  Gather(os, reply, [&os] { return os.MonotonicMs() < LateReply.untilMs; });
  std::memset(RecvBuf, 0, sizeof RecvBuf);
}
}  // namespace

bool OpenSerialPort(int port) {
  UsbMode = 0;
  char name[16];
  PortName(port, name);
  Os& os = TheOs();
  CommHandle = os.SerialOpen(name);
  if (CommHandle == nullptr) return false;
  if (!os.SerialSetLine(CommHandle)) {
    os.SerialClose(CommHandle);
    CommHandle = nullptr;
    return false;
  }
  return true;
}

void CloseSerialPort() {
  TheOs().SerialClose(CommHandle);
  CommHandle = nullptr;
  // A port opened later owes nothing of this one's replies.
  LateReply = LateSerialReply{};
}

bool SerialPortIsOpen() { return CommHandle != nullptr; }

int SerialExchange(int length, int polls) {
  Os& os = TheOs();
  AwaitLateReply(os);
  // Whatever is left of an earlier reply is discarded here.
  os.SerialPurge(CommHandle);
  os.SerialStartWrite(CommHandle, SendBuf, length);

  Gathering reply{0, 0};
  int poll = 0;
  const Gathered end = Gather(os, reply, [&poll, polls] { return poll++ < polls; });
  if (end == Gathered::kWhole) return reply.total;
  ExpectLateReply(os, reply, polls);
  if (end == Gathered::kReadFailed) return NoFrame();
  // Nothing, or exactly two bytes ("no reply" whatever they hold), by the end
  // of the budget; any other reply still cut then is a failed exchange.
  if (reply.total == 0 || reply.total == kNoReplyLength) return kNoReply;
  return NoFrame();
}

}  // namespace velnor

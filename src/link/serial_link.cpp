#include "link/serial_link.h"

#include <cstring>

#include "link/frame.h"
#include "link/library_state.h"
#include "link/link_result.h"
#include "link/os.h"

namespace velnor {

SerialPort CommHandle = nullptr;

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
}

bool SerialPortIsOpen() { return CommHandle != nullptr; }

int SerialExchange(int length, int polls) {
  Os& os = TheOs();
  // Whatever is left of an earlier reply is discarded here.
  os.SerialPurge(CommHandle);
  os.SerialStartWrite(CommHandle, SendBuf, length);

  int lastSeen = 0;  // the last non-zero count since the last read
  int total = 0;     // bytes read into RecvBuf so far
  for (int poll = 0; poll < polls; ++poll) {
    os.SleepMs(kPollIntervalMs);
    const int waiting = os.SerialQueuedBytes(CommHandle);
    if (waiting <= 0) continue;  // a quiet poll keeps the remembered count
    if (waiting != lastSeen) {
      lastSeen = waiting;
      continue;
    }
    const int room = kFrameSize - total;
    const int got = os.SerialRead(CommHandle, RecvBuf + total, waiting < room ? waiting : room);
    if (got <= 0) return NoFrame();
    total += got;
    // A reader that pauses inside a reply has it read up to the pause. When
    // its own form says more is coming, wait for the rest within the budget
    // rather than hand the command zeros in place of the missing bytes. Two
    // bytes of a frame (0x10 and a machine number) have no length byte yet:
    // they are waited on like one, or the rest would arrive during the next
    // request and pass for its reply.
    if (ClassifyReply(RecvBuf, total) != ReplyShape::kCut) return total;
    lastSeen = 0;
  }
  // Nothing, or exactly two bytes ("no reply" whatever they hold), by the end
  // of the budget; any other reply still cut then is a failed exchange.
  if (total == 0 || total == kNoReplyLength) return kNoReply;
  return NoFrame();
}

}  // namespace velnor

// The fake OS of the unit tests (tests/support/fake_os.h) for the fuzzers:
// every decision of the serial port, the vendor USB library and the network
// peer is taken from a tape of bytes.
//
// When fuzzing, the tape is the fuzzer's input. When making seeds, the tape
// records the decisions of an honest reader (the simulator's reader model):
// each decision is asked for together with what an honest device would do,
// and byte 0 always means "behave normally", so a recorded session replays
// exactly and a tape that runs out leaves a quiet, well-behaved device.
//
// Tape layout, in the order the library makes its calls:
//   serial write     Data: the first piece of the reply, waiting from the
//                    first poll on; a byte: the number of later pieces; for
//                    each, a delay byte (polls after the piece before) and Data
//   library load     byte: 0 loaded, else the vendor library is missing
//   SI_* call        status byte (0 success)
//   SI_GetProductString  then Data: the text written into the buffer (at most
//                    256 bytes, the vendor library's longest product text)
//   SI_CheckRXQueue  then Data: bytes arriving in the device queue; a byte
//                    for the reported count (0 true, 1 0xFFFFFFFF, 2 280,
//                    3 279, n: true + n); a byte for the queue status (0: 2
//                    when the reported count is non-zero, else that value)
//   SI_Read          then a byte for the reported count read (0 true, 255
//                    0xFFFFFFFF, n: true + n); at most the count asked for
//                    is ever written
//   socket connect   byte: 0 connected, else the wait runs out
//   socket send      byte: 0 all sent, n: n bytes short
//                    then the peer's answer: piece count, for each a delay
//                    byte (10 ms steps) and Data; then an end byte (0 stays
//                    open and silent, 1 closes, else resets)
//   Data             length byte (255: 255 + next byte), then the bytes
// The sessions' own choices (which export, its arguments: sessions.h,
// commands.h) come in between, where they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

#include "fake_os.h"
#include "reply_model.h"

namespace velnor::fuzz {

// Stops the process with a message; the fuzzer reports it as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "velnor fuzz check failed: %s\n", what);
  std::abort();
}
#define FUZZ_CHECK(condition)                           \
  do {                                                  \
    if (!(condition)) ::velnor::fuzz::Fail(#condition); \
  } while (0)

class Tape {
 public:
  // Replays `data`.
  Tape(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Records; driver choices come from `plan`.
  explicit Tape(std::deque<uint8_t> plan) : recording_(true), plan_(std::move(plan)) {}

  // A decision; `honest` is what a well-behaved device would do.
  uint8_t Byte(uint8_t honest = 0);
  // A choice of the driver (command, argument): the next planned byte.
  uint8_t Choice();
  Bytes Data(const Bytes& honest);
  // Nothing left to replay, or nothing left in the plan.
  bool Done() const { return recording_ ? plan_.empty() : pos_ >= size_; }
  // The session's own work is over; what closing it decides (such as the
  // status of SI_Close) is no longer recorded, so that a replay ends there
  // too instead of reading it as one more command.
  void Seal() { sealed_ = true; }

  bool recording() const { return recording_; }
  const Bytes& recorded() const { return recorded_; }

 private:
  bool recording_ = false;
  bool sealed_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  std::deque<uint8_t> plan_;
  Bytes recorded_;
};

using support::Piece;

// The fake OS with every decision read from the tape, and the fuzzers' own
// checks beyond the OS's rules.
class FuzzOs final : public support::FakeOs {
 public:
  explicit FuzzOs(Tape& tape);

  // The honest reader, used only while recording: given a request in serial
  // form, the reply pieces it sends (empty: silence).
  std::function<std::vector<Piece>(const Bytes&)> reader;
  // Every exchange the library made, with what its device did; the fuzzers
  // clear it before each export and hand it to the model after.
  std::vector<model::Exchange> exchanges;

  // The fuzzers' own checks of how the library uses the OS, then the fake's
  // work.
  void SleepMs(int ms) override;
  Socket SocketOpen() override;
  void SocketConnect(Socket socket, uint32_t address, uint16_t port) override;
  bool SocketWaitConnected(Socket socket, int ms) override;
  int SocketSend(Socket socket, const uint8_t* data, int length) override;
  int SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) override;

 protected:
  std::vector<support::SerialPiece> SerialReply(const Bytes& request) override;
  bool VendorLoads() override;
  int VendorStatus(SiFunction call) override;
  Bytes ProductText() override;
  Bytes UsbArrivals() override;
  uint32_t UsbReportedWaiting(uint32_t waiting) override;
  uint32_t UsbQueueStatus(uint32_t reportedWaiting) override;
  uint32_t UsbReportedRead(const uint8_t* into, uint32_t asked, uint32_t took) override;
  void UsbDeviceReceives(const Bytes& request, int status) override;
  bool Connects() override;
  int SendShortBy(const Bytes& request) override;
  support::PeerAnswer AnswerTo(const Bytes& request) override;

 private:
  // The vendor call of the running USB exchange that the model sees last.
  model::UsbEvent* UsbEvent();

  Tape& tape_;
  Bytes usbHonest_;  // the honest reply not yet arrived (recording only)
  int sendShortBy_ = 0;
  int pollsSinceSerialWrite_ = 0;
};

// Installs `os` for the library and resets the library's state to that of a
// freshly loaded module (routes excepted; they are the caller's).
void StartSession(FuzzOs& os);
// Closes the link and checks that every port, socket and library the
// library took has been given back.
void EndSession(FuzzOs& os);

// The request length of each command letter; 0 for an unknown letter.
int RequestLength(uint8_t letter);

}  // namespace velnor::fuzz

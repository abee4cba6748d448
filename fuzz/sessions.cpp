#include "sessions.h"

#include <cstring>

#include "commands.h"
#include "link/library_state.h"
#include "link/tcp_link.h"
#include "velnor.h"

namespace velnor::fuzz {

namespace {
constexpr int kMaxCommands = 16;
constexpr int kMaxExchanges = 8;
constexpr uint64_t kReceiveLimitMs = 1000;
constexpr uint8_t kFirstRoutesOnly = 0xE0;
constexpr uint8_t kFirstNotReady = 0xF0;

bool NeverRouted(uint8_t) { return false; }

// A reply session routes machine numbers 0 to 127 to the network; the rest go
// to the open link.
void RegisterRoutes() {
  FUZZ_CHECK(AddIPList(256, kRouteAddress) == VELNOR_OK);  // machine number 0
  for (int macNo = 1; macNo < 128; ++macNo) FUZZ_CHECK(AddIPList(macNo, kRouteAddress) == VELNOR_OK);
}

bool Routed(uint8_t macNo) { return macNo < 128; }
}  // namespace

void RunReplySession(Tape& tape, FuzzOs& os) {
  const uint8_t mode = tape.Choice();
  StartSession(os);
  // Machine numbers 0 to 127 are routed to the network in every state.
  RegisterRoutes();
  model::LibraryState state;
  state.routed = Routed;
  if (mode < kFirstRoutesOnly) {
    FUZZ_CHECK(OpenComm(3) == VELNOR_OK);
    state.ready = true;
    state.openLink = model::Link::kSerial;
  } else if (mode < kFirstNotReady) {
    state.ready = true;
  } else {
    StopComm();  // the routes stay listed, but no longer make the library ready
  }
  for (int n = 0; n < kMaxCommands && !tape.Done(); ++n) RunCommand(tape, os, state);
  tape.Seal();
  EndSession(os);
}

void RunUsbSession(Tape& tape, FuzzOs& os) {
  const uint8_t missing = tape.Choice();
  if (missing >= 0xC0) os.missingFunctions = {kSiFunctionNames[missing % kSiFunctionCount]};
  StartSession(os);
  const int opened = OpenComm(1000);
  FUZZ_CHECK(opened == VELNOR_OK || opened == VELNOR_ERR_ARGUMENT);
  // Open: the vendor library is loaded exactly once; failed: it is not.
  FUZZ_CHECK(os.libraryLoads - os.libraryFrees == (opened == VELNOR_OK ? 1 : 0));
  FUZZ_CHECK(UsbMode == (opened == VELNOR_OK ? 1u : 0u));
  model::LibraryState state;
  state.routed = NeverRouted;
  state.ready = opened == VELNOR_OK;
  state.openLink = opened == VELNOR_OK ? model::Link::kUsb : model::Link::kNone;
  for (int n = 0; n < kMaxCommands && !tape.Done(); ++n) RunCommand(tape, os, state);
  tape.Seal();
  EndSession(os);
}

void RunNetworkSession(Tape& tape, FuzzOs& os) {
  StartSession(os);
  for (int n = 0; n < kMaxExchanges && !tape.Done(); ++n) {
    const int length = tape.Choice();
    for (int i = 0; i < length; ++i) SendBuf[i] = tape.Choice();
    std::memset(RecvBuf, 0, sizeof RecvBuf);
    os.delivered.clear();
    os.receiving = false;
    os.peerEnded = false;
    os.exchanges.clear();

    const int count = TCPExchange(length, kRouteAddress, 5010);

    FUZZ_CHECK(count >= 0 && count <= kFrameSize);
    FUZZ_CHECK(os.openSockets == 0 && os.netStarted == 0);
    FUZZ_CHECK(os.exchanges.size() == 1);
    if (!os.receiving) {
      FUZZ_CHECK(count == 0);
      continue;
    }
    // The library received exactly the pieces the rules take, and returns
    // them: two bytes whatever they are ("no reply"), else nothing when the
    // reply's own form announced more.
    const Bytes gathered = model::NetworkGathered(os.exchanges.back().net);
    FUZZ_CHECK(os.delivered == gathered);
    const size_t expected = gathered.size() != 2 && model::ReplyCut(gathered) ? 0 : gathered.size();
    FUZZ_CHECK(static_cast<size_t>(count) == expected);
    FUZZ_CHECK(count == 0 || std::memcmp(RecvBuf, gathered.data(), gathered.size()) == 0);
    for (int i = count; i < kFrameSize; ++i) FUZZ_CHECK(RecvBuf[i] == 0);
    FUZZ_CHECK(os.nowMs - os.receiveStartMs <= kReceiveLimitMs);
  }
  tape.Seal();
  EndSession(os);
}

}  // namespace velnor::fuzz

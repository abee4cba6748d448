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
}  // namespace

void RegisterRoutes() {
  FUZZ_CHECK(AddIPList(256, kRouteAddress) == VELNOR_OK);  // machine number 0
  for (int macNo = 1; macNo < 128; ++macNo) FUZZ_CHECK(AddIPList(macNo, kRouteAddress) == VELNOR_OK);
}

void RunReplySession(Tape& tape, FuzzOs& os) {
  StartSession(os);
  FUZZ_CHECK(OpenComm(3) == VELNOR_OK);
  for (int n = 0; n < kMaxCommands && !tape.Done(); ++n) RunCommand(tape, os);
  tape.Seal();
  EndSession(os);
}

void RunUsbSession(Tape& tape, FuzzOs& os) {
  const uint8_t missing = tape.Choice();
  os.missingFunctions = missing < 0xC0 ? 0 : 1u << (missing % 8);
  StartSession(os);
  const int opened = OpenComm(1000);
  FUZZ_CHECK(opened == VELNOR_OK || opened == VELNOR_ERR_ARGUMENT);
  // Open: the vendor library is loaded exactly once; failed: it is not.
  FUZZ_CHECK(os.vendorLoads - os.vendorFrees == (opened == VELNOR_OK ? 1 : 0));
  FUZZ_CHECK(UsbMode == (opened == VELNOR_OK ? 1u : 0u));
  if (opened == VELNOR_OK) {
    for (int n = 0; n < kMaxCommands && !tape.Done(); ++n) RunCommand(tape, os);
  }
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

    const int count = TCPExchange(length, kRouteAddress, 5010);

    FUZZ_CHECK(count >= 0 && count <= kFrameSize);
    FUZZ_CHECK(os.openSockets == 0 && os.netStarted == 0);
    if (!os.receiving) {
      FUZZ_CHECK(count == 0);
      continue;
    }
    // Every byte that arrived, in order, and nothing else; or nothing at all
    // when the reply's own form announced more than arrived once its length
    // was known. Exactly two bytes are kept: they mean "no reply".
    const Bytes& arrived = os.delivered;
    const bool lengthKnown = !arrived.empty() && (arrived[0] == 0x0A || arrived.size() >= 3);
    const bool cut = arrived.size() != 2 && lengthKnown && arrived.size() < AnnouncedLength(arrived);
    FUZZ_CHECK(static_cast<size_t>(count) == (cut ? 0 : arrived.size()));
    FUZZ_CHECK(count == 0 || std::memcmp(RecvBuf, arrived.data(), arrived.size()) == 0);
    for (int i = count; i < kFrameSize; ++i) FUZZ_CHECK(RecvBuf[i] == 0);
    const uint64_t receivedMs = os.now - os.receiveStartMs;
    FUZZ_CHECK(receivedMs <= kReceiveLimitMs);
    // Stopped early only because the reply was whole.
    if (!os.peerEnded && count < kFrameSize && receivedMs < kReceiveLimitMs) {
      FUZZ_CHECK(!arrived.empty() && arrived.size() >= AnnouncedLength(arrived));
    }
  }
  tape.Seal();
  EndSession(os);
}

}  // namespace velnor::fuzz

// Commands that act on the reader itself rather than on the tags in its field.
#include <cstring>

#include "commands/command.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "velnor.h"

using namespace velnor;

namespace {
constexpr uint8_t kLetterControl = 0x42;    // B
constexpr uint8_t kLetterRegister = 0x53;   // S
constexpr uint8_t kLetterVersion = 0x56;    // V
constexpr uint8_t kLetterNewMacNo = 0x61;   // a
constexpr uint8_t kLetterGetMacNo = 0x41;   // A
constexpr uint8_t kLetterResetTCPIP = 0x54; // T
constexpr int kMaxRegisterValue = 8;
constexpr uint8_t kBroadcastMacNo = 255;

// The four control commands: update the shadow byte, then send all of it.
// The new value stays even when the reader does not answer.
int SendControl(int macNo, uint8_t clear, uint8_t set) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  CtrlByte = static_cast<uint8_t>((CtrlByte & ~clear) | set);
  const uint8_t params[] = {CtrlByte};
  return TransactAndCheck(macNo, kLetterControl, params, 1, 20);
}

// Switching the LED or the bell by hand always ends the automatic bell.
int SwitchByHand(int macNo, int on, uint8_t feature) {
  return SendControl(macNo, static_cast<uint8_t>(kCtrlAutoBell | (on ? 0 : feature)),
                     on ? feature : 0);
}

int SwitchFeature(int macNo, int on, uint8_t feature) {
  return SendControl(macNo, on ? 0 : feature, on ? feature : 0);
}
}  // namespace

extern "C" VELNOR_API int VELNOR_CALL SetLED(int macNo, int on) {
  return SwitchByHand(macNo, on, kCtrlLED);
}

extern "C" VELNOR_API int VELNOR_CALL SetBell(int macNo, int on) {
  return SwitchByHand(macNo, on, kCtrlBell);
}

extern "C" VELNOR_API int VELNOR_CALL AutoBell(int macNo, int on) {
  return SwitchFeature(macNo, on, kCtrlAutoBell);
}

extern "C" VELNOR_API int VELNOR_CALL SetAutoRead(int macNo, int on) {
  return SwitchFeature(macNo, on, kCtrlAutoRead);
}

extern "C" VELNOR_API int VELNOR_CALL SetReg(int macNo, unsigned char reg, int value) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  if (!InRange(value, kMaxRegisterValue)) return VELNOR_ERR_ARGUMENT;
  const uint8_t params[] = {reg, static_cast<uint8_t>(value)};
  return TransactAndCheck(macNo, kLetterRegister, params, 2, 30);
}

extern "C" VELNOR_API int VELNOR_CALL ReadVersion(int macNo, char* text) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  const int result = TransactAndCheck(macNo, kLetterVersion, nullptr, 0, 30);
  if (result != VELNOR_OK) return result;
  // A negative length byte gives an empty text; 127 bytes at most fit in the
  // frame after the header and in the caller's 128 bytes with the terminator.
  const int length = static_cast<int8_t>(RecvBuf[2]);
  const int copied = length > 0 ? length : 0;
  std::memcpy(text, RecvBuf + 3, static_cast<size_t>(copied));
  text[copied] = '\0';
  return VELNOR_OK;
}

extern "C" VELNOR_API int VELNOR_CALL SetNewMacNo(int macNo, int newMacNo) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  if (!InRange(newMacNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  const uint8_t params[] = {static_cast<uint8_t>(newMacNo)};
  // The reply comes from the reader's old number.
  return TransactAndCheck(macNo, kLetterNewMacNo, params, 1, 20);
}

extern "C" VELNOR_API int VELNOR_CALL GetMacNo(int* macNo) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  const int result = Transact(kBroadcastMacNo, kLetterGetMacNo, nullptr, 0, 20);
  if (result != VELNOR_OK) return result;
  // Whoever answers names itself in byte 1; nothing to compare it with.
  if (RecvBuf[0] != kFrameStart) return VELNOR_ERR_BAD_REPLY;
  *macNo = RecvBuf[1];
  return VELNOR_OK;
}

extern "C" VELNOR_API int VELNOR_CALL ResetTCPIP(int macNo) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  const int result = Transact(macNo, kLetterResetTCPIP, nullptr, 0, 30);
  if (result != VELNOR_OK) return result;
  for (int i = 0; i < kResetAnswerLength; ++i) {
    if (RecvBuf[i] != kResetAnswer[i]) return VELNOR_ERR_BAD_REPLY;
  }
  return VELNOR_OK;
}

// Commands that act on the reader itself rather than on the tags in its field.
#include <cstring>

#include "commands/command.h"
#include "link/export_call.h"
#include "velnor.h"

using namespace velnor;

namespace {
constexpr int kMaxRegisterValue = 8;

// The four control commands: update the shadow byte, then send all of it.
// The new value stays even when the reader does not answer.
int SendControl(int macNo, uint8_t clear, uint8_t set) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  CtrlByte = static_cast<uint8_t>((CtrlByte & ~clear) | set);
  const uint8_t params[] = {CtrlByte};
  return RequestFromAddressedReader(macNo, kControlCommand, params, 1);
}

// Switching the LED or the bell by hand always ends the automatic bell.
int SwitchLedOrBell(int macNo, int on, uint8_t feature) {
  return SendControl(macNo, static_cast<uint8_t>(kCtrlAutoBell | (on ? 0 : feature)), on ? feature : 0);
}

// The automatic bell and automatic reading change only their own bit.
int SwitchAutomatic(int macNo, int on, uint8_t feature) {
  return SendControl(macNo, on ? 0 : feature, on ? feature : 0);
}
}  // namespace

extern "C" VELNOR_API int VELNOR_CALL SetLED(int macNo, int on) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return SwitchLedOrBell(macNo, on, kCtrlLED);
}

extern "C" VELNOR_API int VELNOR_CALL SetBell(int macNo, int on) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return SwitchLedOrBell(macNo, on, kCtrlBell);
}

extern "C" VELNOR_API int VELNOR_CALL AutoBell(int macNo, int on) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return SwitchAutomatic(macNo, on, kCtrlAutoBell);
}

extern "C" VELNOR_API int VELNOR_CALL SetAutoRead(int macNo, int on) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return SwitchAutomatic(macNo, on, kCtrlAutoRead);
}

extern "C" VELNOR_API int VELNOR_CALL SetReg(int macNo, unsigned char reg, int value) {
  const ExportCall call;
  if (!call.Entered() || !LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  if (!InRange(value, kMaxRegisterValue)) return VELNOR_ERR_ARGUMENT;
  const uint8_t params[] = {reg, static_cast<uint8_t>(value)};
  return RequestFromAddressedReader(macNo, kSetRegCommand, params, 2);
}

extern "C" VELNOR_API int VELNOR_CALL ReadVersion(int macNo, char* text) {
  const ExportCall call;
  if (!call.Entered() || !LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  const int result = RequestFromAddressedReader(macNo, kReadVersionCommand, nullptr, 0);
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
  const ExportCall call;
  if (!call.Entered() || !LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  if (!InRange(newMacNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  const uint8_t params[] = {static_cast<uint8_t>(newMacNo)};
  // The reply comes from the reader's old number.
  return RequestFromAddressedReader(macNo, kSetNewMacNoCommand, params, 1);
}

extern "C" VELNOR_API int VELNOR_CALL GetMacNo(int* macNo) {
  const ExportCall call;
  if (!call.Entered() || !LibraryReady()) return VELNOR_ERR_NOT_READY;
  const int result = SendRequest(kGetMacNoAddress, kGetMacNoCommand, nullptr, 0);
  if (result != VELNOR_OK) return result;
  // Whoever answers names itself in byte 1; nothing to compare it with.
  if (RecvBuf[0] != kFrameStart) return VELNOR_ERR_BAD_REPLY;
  *macNo = RecvBuf[1];
  return VELNOR_OK;
}

extern "C" VELNOR_API int VELNOR_CALL ResetTCPIP(int macNo) {
  const ExportCall call;
  if (!call.Entered() || !LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_ARGUMENT;
  const int result = SendRequest(macNo, kResetTCPIPCommand, nullptr, 0);
  if (result != VELNOR_OK) return result;
  for (int i = 0; i < kResetAnswerLength; ++i) {
    if (RecvBuf[i] != kResetAnswer[i]) return VELNOR_ERR_BAD_REPLY;
  }
  return VELNOR_OK;
}

#include "commands/command.h"

#include <cstring>

#include "link/exchange.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "velnor.h"

namespace velnor {

uint8_t CtrlByte;

bool LibraryReady() { return CommFlags != 0; }

int Transact(int macNo, uint8_t letter, const uint8_t* params, int paramCount, int polls) {
  SendBuf[0] = kFrameStart;
  SendBuf[1] = static_cast<uint8_t>(macNo);
  SendBuf[2] = letter;
  if (paramCount > 0) std::memcpy(SendBuf + 3, params, static_cast<size_t>(paramCount));
  if (ExchangeFrame(3 + paramCount, polls) == kNoReply) return VELNOR_ERR_NO_REPLY;
  return VELNOR_OK;
}

int StandardReplyTests() {
  if (RecvBuf[0] != kFrameStart) return VELNOR_ERR_BAD_REPLY;
  if (RecvBuf[1] != SendBuf[1]) return VELNOR_ERR_BAD_REPLY;
  return VELNOR_OK;
}

int TransactAndCheck(int macNo, uint8_t letter, const uint8_t* params, int paramCount, int polls) {
  const int result = Transact(macNo, letter, params, paramCount, polls);
  return result != VELNOR_OK ? result : StandardReplyTests();
}

}  // namespace velnor

#include "commands/command.h"

#include <cstring>

#include "link/exchange.h"
#include "link/link_result.h"
#include "velnor.h"

namespace velnor {

uint8_t CtrlByte;

bool LibraryReady() { return CommFlags != 0; }

int SendRequest(int macNo, CommandCode command, const uint8_t* params, int paramCount, int* received) {
  SendBuf[0] = kFrameStart;
  SendBuf[1] = static_cast<uint8_t>(macNo);
  SendBuf[2] = command.letter;
  if (paramCount > 0) std::memcpy(SendBuf + 3, params, static_cast<size_t>(paramCount));
  const int count = ExchangeFrame(kFrameHeaderLength + paramCount, command.polls);
  if (count == kNoReply) return VELNOR_ERR_NO_REPLY;
  if (received != nullptr) *received = count;
  return VELNOR_OK;
}

int CheckFrameFromAddressedReader() {
  if (RecvBuf[0] != kFrameStart) return VELNOR_ERR_BAD_REPLY;
  if (RecvBuf[1] != SendBuf[1]) return VELNOR_ERR_BAD_REPLY;
  return VELNOR_OK;
}

int RequestFromAddressedReader(int macNo, CommandCode command, const uint8_t* params, int paramCount, int* received) {
  const int result = SendRequest(macNo, command, params, paramCount, received);
  return result != VELNOR_OK ? result : CheckFrameFromAddressedReader();
}

}  // namespace velnor

// The pattern every reader and tag command follows: refuse with 9 when the
// library is not ready, test the arguments, write the request into SendBuf,
// run one exchange, judge the reply in RecvBuf, and write outputs only on
// success.
#pragma once

#include <cstdint>

#include "link/frame.h"
#include "link/library_state.h"

namespace velnor {

constexpr int kMaxMacNo = 255;

// The features of the reader control byte (CtrlByte, link/library_state.h).
constexpr uint8_t kCtrlBell = 0x01;
constexpr uint8_t kCtrlLED = 0x02;
constexpr uint8_t kCtrlAutoBell = 0x10;
constexpr uint8_t kCtrlAutoRead = 0x20;

bool LibraryReady();
// Argument bounds. Negative values are refused too: their low 8 bits would
// address another reader, block or register value.
inline bool InRange(int value, int highest) { return value >= 0 && value <= highest; }

// Writes the request (0x10, the machine number, the command's letter, the
// parameters) into SendBuf and runs one exchange with the command's budget.
// VELNOR_ERR_NO_REPLY when no reply came, else VELNOR_OK with the reply in
// RecvBuf still to be judged. `received`, when given, takes the exchange's
// count: once the reply is a frame, the number of its bytes that arrived.
int SendRequest(int macNo, CommandCode command, const uint8_t* params, int paramCount, int* received = nullptr);

// The reply is a frame from the reader the request went to: byte 0 is 0x10
// and byte 1 the request's machine number. VELNOR_OK, else
// VELNOR_ERR_BAD_REPLY.
int CheckFrameFromAddressedReader();

// SendRequest, then CheckFrameFromAddressedReader on the reply.
int RequestFromAddressedReader(int macNo, CommandCode command, const uint8_t* params, int paramCount,
                               int* received = nullptr);

}  // namespace velnor

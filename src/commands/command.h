// The pattern every reader and tag command follows: refuse with 9 when the
// library is not ready, test the arguments, write the request into SendBuf,
// run one exchange, judge the reply in RecvBuf, and write outputs only on
// success.
#pragma once

#include <cstdint>

namespace velnor {

constexpr int kMaxMacNo = 255;

// Shadow of the reader control byte, one for the whole library: every control
// command sends all four features at once.
constexpr uint8_t kCtrlBell = 0x01;
constexpr uint8_t kCtrlLED = 0x02;
constexpr uint8_t kCtrlAutoBell = 0x10;
constexpr uint8_t kCtrlAutoRead = 0x20;
extern uint8_t CtrlByte;

bool LibraryReady();
// Argument bounds. Negative values are refused too: their low 8 bits would
// address another reader, block or register value.
inline bool InRange(int value, int highest) { return value >= 0 && value <= highest; }

// Writes 0x10, the machine number, the letter and the parameters into
// SendBuf and runs one exchange. Returns 2 when no reply came, else 0 with
// the reply in RecvBuf still to be judged.
int Transact(int macNo, uint8_t letter, const uint8_t* params, int paramCount, int polls);

// Reply byte 0 is 0x10 and byte 1 is the machine number the request went
// to: 0, else 3.
int StandardReplyTests();

// Transact followed by the standard reply tests.
int TransactAndCheck(int macNo, uint8_t letter, const uint8_t* params, int paramCount, int polls);

}  // namespace velnor

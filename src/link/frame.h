// The reader protocol's words: the frames a request and a reply travel in,
// the command letters with the wait budget of each, and how far a reply
// gathered so far has come.
#pragma once

#include <cstdint>

namespace velnor {

// A frame: 0x10, the machine number, then for a request the command letter
// and its parameters, for a reply a length byte and that many data bytes (the
// length read signed: a negative one announces no data).
constexpr uint8_t kFrameStart = 0x10;
constexpr int kFrameHeaderLength = 3;

// The answer to the network reset is not a frame: five fixed bytes.
constexpr uint8_t kResetAnswer[] = {0x0A, 0xFC, 0xFF, 0x85, 0x00};
constexpr int kResetAnswerLength = sizeof kResetAnswer;

// Whatever its form, a reply of exactly two bytes means "no reply" on every
// link; ExchangeFrame's result for no reply is the same number.
constexpr int kNoReplyLength = 2;

// The serial and USB links look for a reply every 10 ms; a command's wait
// budget counts these polls.
constexpr int kPollIntervalMs = 10;

// A command: the letter in request byte 2 and the budget of its exchange.
struct CommandCode {
  uint8_t letter;
  int polls;
};
constexpr CommandCode kControlCommand{0x42, 20};      // B: SetLED, SetBell, AutoBell, SetAutoRead
constexpr CommandCode kSetRegCommand{0x53, 30};       // S
constexpr CommandCode kReadVersionCommand{0x56, 30};  // V
constexpr CommandCode kSetNewMacNoCommand{0x61, 20};  // a
constexpr CommandCode kGetMacNoCommand{0x41, 20};     // A
constexpr CommandCode kResetTCPIPCommand{0x54, 30};   // T
constexpr CommandCode kReadUIDCommand{0x4D, 50};      // M
constexpr CommandCode kReadBlockCommand{0x52, 40};    // R, also each block of ReadManyBlock
constexpr CommandCode kWriteBlockCommand{0x57, 50};   // W, also each block of WriteManyBlock
constexpr CommandCode kLockBlockCommand{0x4C, 50};    // L

// GetMacNo asks whoever answers on this machine number for its own.
constexpr uint8_t kGetMacNoAddress = 255;

enum class ReplyShape {
  kPending,  // nothing yet
  kWhole,    // everything its own form announces; bytes in neither form are
             // taken as they come
  kCut,      // short of its own form: a frame without its length byte or
             // without all the data that byte announces, or fewer than the
             // five bytes of the reset answer
};

// Judges the `count` bytes of `reply` gathered so far by the reply's own form.
ReplyShape ClassifyReply(const uint8_t* reply, int count);

}  // namespace velnor

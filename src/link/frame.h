// The reply forms a reader sends, and how far a reply gathered so far has come.
#pragma once

#include <cstdint>

namespace velnor {

// A reply frame: 0x10, the machine number, a length byte, then that many data
// bytes (the length byte read signed: a negative length announces no data).
constexpr uint8_t kFrameStart = 0x10;
constexpr int kFrameHeaderLength = 3;

// The answer to the network reset is not a frame: five fixed bytes.
constexpr uint8_t kResetAnswer[] = {0x0A, 0xFC, 0xFF, 0x85, 0x00};
constexpr int kResetAnswerLength = sizeof kResetAnswer;

// Whatever its form, a reply of exactly two bytes means "no reply" on every
// link; ExchangeFrame's result for no reply is the same number.
constexpr int kNoReplyLength = 2;

enum class ReplyShape {
  kPending,         // nothing yet, or a frame whose length byte has not arrived
  kWhole,           // everything its own form announces; bytes in neither form
                    // are taken as they come
  kCutFrame,        // a frame whose length byte arrived but not all its data
  kCutResetAnswer,  // fewer than the five bytes of the reset answer
};

// Judges the `count` bytes of `reply` gathered so far by the reply's own form.
ReplyShape ClassifyReply(const uint8_t* reply, int count);

}  // namespace velnor

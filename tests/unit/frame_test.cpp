// The one judgement of how far a gathered reply has come, shared by the
// serial and network links.
#include "link/frame.h"

#include <gtest/gtest.h>

#include "frames.h"

namespace velnor::testing {
namespace {

using support::Bytes;
using support::Hex;

const char* Name(ReplyShape shape) {
  switch (shape) {
    case ReplyShape::kPending:
      return "pending";
    case ReplyShape::kWhole:
      return "whole";
    case ReplyShape::kCut:
      return "cut";
  }
  return "?";
}

TEST(ClassifyReplyTest, JudgesByTheReplysOwnForm) {
  const struct {
    Bytes reply;
    ReplyShape shape;
  } cases[] = {
      {{}, ReplyShape::kPending},
      // A frame start without its length byte may announce anything: cut.
      {{0x10}, ReplyShape::kCut},
      {{0x10, 7}, ReplyShape::kCut},
      {{0x10, 7, 0}, ReplyShape::kWhole},
      {{0x10, 7, 2, 1}, ReplyShape::kCut},
      {{0x10, 7, 2, 1, 2}, ReplyShape::kWhole},
      {{0x10, 7, 2, 1, 2, 3}, ReplyShape::kWhole},  // more than announced is not cut
      {{0x10, 7, 4, 0, 1, 2, 3, 4}, ReplyShape::kWhole},
      {{0x10, 7, 0x7F}, ReplyShape::kCut},
      // The length byte is signed: a negative length announces no data.
      {{0x10, 7, 0x80}, ReplyShape::kWhole},
      {{0x10, 7, 0xFF}, ReplyShape::kWhole},
      {{0x0A}, ReplyShape::kCut},
      {{0x0A, 0xFC, 0xFF}, ReplyShape::kCut},
      {{0x0A, 0xFC, 0xFF, 0x85}, ReplyShape::kCut},
      {{0x0A, 0xFC, 0xFF, 0x85, 0}, ReplyShape::kWhole},
      {{0x00}, ReplyShape::kWhole},
      {{0x55, 1, 2}, ReplyShape::kWhole},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(Name(ClassifyReply(c.reply.data(), static_cast<int>(c.reply.size()))), Name(c.shape)) << Hex(c.reply);
  }
}

}  // namespace
}  // namespace velnor::testing

#include "link/frame.h"

namespace velnor {

ReplyShape ClassifyReply(const uint8_t* reply, int count) {
  if (count <= 0) return ReplyShape::kPending;
  if (reply[0] == kFrameStart) {
    if (count < kFrameHeaderLength) return ReplyShape::kPending;
    const int length = static_cast<int8_t>(reply[2]);
    const int whole = kFrameHeaderLength + (length > 0 ? length : 0);
    return count >= whole ? ReplyShape::kWhole : ReplyShape::kCutFrame;
  }
  if (reply[0] == kResetAnswer[0]) {
    return count >= kResetAnswerLength ? ReplyShape::kWhole : ReplyShape::kCutResetAnswer;
  }
  return ReplyShape::kWhole;
}

}  // namespace velnor

#include "link/frame.h"

namespace velnor {

ReplyShape ClassifyReply(const uint8_t* reply, int count) {
  if (count <= 0) return ReplyShape::kPending;
  int whole = 1;  // bytes in neither form
  if (reply[0] == kFrameStart) {
    // Until its length byte is in, a frame may announce any number of bytes.
    if (count < kFrameHeaderLength) return ReplyShape::kCut;
    const int length = static_cast<int8_t>(reply[2]);
    whole = kFrameHeaderLength + (length > 0 ? length : 0);
  } else if (reply[0] == kResetAnswer[0]) {
    whole = kResetAnswerLength;
  }
  return count >= whole ? ReplyShape::kWhole : ReplyShape::kCut;
}

}  // namespace velnor

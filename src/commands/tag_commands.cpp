// Commands on the memory of the tags in a reader's field.
#include <cstring>

#include "commands/command.h"
#include "link/export_call.h"
#include "velnor.h"

using namespace velnor;

namespace {
constexpr uint8_t kAcknowledged = 0x44;  // D
constexpr int kMaxBlock = 243;
constexpr int kBlockSize = 4;
// A block reply: the frame header, the block status, the block's bytes.
constexpr int kBlockReplyLength = kFrameHeaderLength + 1 + kBlockSize;
constexpr int kUidSize = 8;
constexpr int kMaxUidBytes = 64;
// Each block of a run is tried once and then retried up to this many times.
constexpr int kMaxRetries = 10;

// Block tests come before the machine number test, so a call with both out
// of range gets 1.
int CheckBlockArguments(int macNo, int block) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(block, kMaxBlock)) return VELNOR_ERR_ARGUMENT;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_MACHINE;
  return VELNOR_OK;
}

// The reply to a write or a lock: four data bytes, the first 'D'.
int JudgeAcknowledgement() {
  if (RecvBuf[2] != kBlockSize) return VELNOR_ERR_BAD_REPLY;
  if (RecvBuf[3] != kAcknowledged) return VELNOR_ERR_READER;
  return VELNOR_OK;
}

// Shared by both runs: tries each block up to 11 times in a row and stops
// at the first block that keeps failing, returning that attempt's code.
template <typename SingleBlock>
int RunBlocks(int first, int count, SingleBlock single) {
  if (!LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(first, kMaxBlock)) return VELNOR_ERR_ARGUMENT;
  // Widened so that a count near the top of int cannot wrap.
  if (static_cast<long long>(first) + count > kMaxBlock) return VELNOR_ERR_ARGUMENT;
  int done = 0;
  int failures = 0;
  int result = VELNOR_OK;
  while (done < count) {
    result = single(first + done, kBlockSize * done);
    if (result == VELNOR_OK) {
      failures = 0;
      ++done;
    } else if (++failures > kMaxRetries) {
      return result;
    }
  }
  return VELNOR_OK;
}

// ReadBlock and WriteBlock, also each block of a run.
int ReadOneBlock(int macNo, int block, int* status, unsigned char* data) {
  int result = CheckBlockArguments(macNo, block);
  if (result != VELNOR_OK) return result;
  const uint8_t params[] = {static_cast<uint8_t>(block)};
  int received = 0;
  result = RequestFromAddressedReader(macNo, kReadBlockCommand, params, 1, &received);
  if (result != VELNOR_OK) return result;
  if (RecvBuf[2] != 4 && RecvBuf[2] != 5) return VELNOR_ERR_BAD_REPLY;
  // The block is reply bytes 4 to 7 whatever the length byte says, so with
  // length 4 its last byte must have arrived all the same.
  if (received < kBlockReplyLength) return VELNOR_ERR_BAD_REPLY;
  const int blockStatus = static_cast<int8_t>(RecvBuf[3]);
  if (blockStatus > 1) return VELNOR_ERR_READER;
  *status = blockStatus;
  std::memcpy(data, RecvBuf + 4, kBlockSize);
  return VELNOR_OK;
}

int WriteOneBlock(int macNo, int block, const unsigned char* data) {
  int result = CheckBlockArguments(macNo, block);
  if (result != VELNOR_OK) return result;
  uint8_t params[1 + kBlockSize] = {static_cast<uint8_t>(block)};
  std::memcpy(params + 1, data, kBlockSize);
  result = RequestFromAddressedReader(macNo, kWriteBlockCommand, params, sizeof params);
  return result != VELNOR_OK ? result : JudgeAcknowledgement();
}
}  // namespace

extern "C" VELNOR_API int VELNOR_CALL ReadUID(int macNo, int* count, unsigned char* uids) {
  const ExportCall call;
  if (!call.Entered() || !LibraryReady()) return VELNOR_ERR_NOT_READY;
  if (!InRange(macNo, kMaxMacNo)) return VELNOR_ERR_MACHINE;
  const int result = RequestFromAddressedReader(macNo, kReadUIDCommand, nullptr, 0);
  if (result != VELNOR_OK) return result;
  const int length = static_cast<int8_t>(RecvBuf[2]);
  if (length > kMaxUidBytes) return VELNOR_ERR_BAD_REPLY;
  if (length < kUidSize) return VELNOR_ERR_READER;
  *count = length / kUidSize;
  std::memcpy(uids, RecvBuf + 3, static_cast<size_t>(length));
  return VELNOR_OK;
}

extern "C" VELNOR_API int VELNOR_CALL ReadBlock(int macNo, int block, int* status, unsigned char* data) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return ReadOneBlock(macNo, block, status, data);
}

extern "C" VELNOR_API int VELNOR_CALL WriteBlock(int macNo, int block, const unsigned char* data) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return WriteOneBlock(macNo, block, data);
}

extern "C" VELNOR_API int VELNOR_CALL LockBlock(int macNo, int block) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  int result = CheckBlockArguments(macNo, block);
  if (result != VELNOR_OK) return result;
  const uint8_t params[] = {static_cast<uint8_t>(block)};
  result = RequestFromAddressedReader(macNo, kLockBlockCommand, params, 1);
  return result != VELNOR_OK ? result : JudgeAcknowledgement();
}

// A run holds the lock from its first block to its last.
extern "C" VELNOR_API int VELNOR_CALL ReadManyBlock(int macNo, int first, int count, unsigned char* data) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return RunBlocks(first, count, [&](int block, int offset) {
    int status = 0;  // the run does not report block statuses
    return ReadOneBlock(macNo, block, &status, data + offset);
  });
}

extern "C" VELNOR_API int VELNOR_CALL WriteManyBlock(int macNo, int first, int count, const unsigned char* data) {
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_NOT_READY;
  return RunBlocks(first, count, [&](int block, int offset) { return WriteOneBlock(macNo, block, data + offset); });
}

// Tag memory commands: requests, argument order, reply tables and the retry
// rule of the runs.
#include "library_fixture.h"

namespace velnor::testing {
namespace {

class TagCommandTest : public LibraryTest {};

// Kept at namespace scope so that the capture-free lambdas in the request cases can pass their
// addresses. They only receive outputs, and no test here reads them back.
int count;
int status;
unsigned char buffer[64];
// WriteBlock sends these four bytes after the block number, which is why the WriteBlock request
// ends in de ad be ef.
const unsigned char kData[4] = {0xDE, 0xAD, 0xBE, 0xEF};

// Each request is the frame start 0x10, the machine number, the command letter in ASCII, then the
// arguments. For example, ReadBlock(7, 243) gives 10 07 52 f3, with 'R' as 0x52 and 243 as 0xf3.
// The trailing figure is 40 only for ReadBlock, which matches the 40-poll budget that ReadBlock is
// shown to wait elsewhere.
INSTANTIATE_TEST_SUITE_P(
    TagCommands, RequestTest,
    ::testing::Values(RequestCase{"ReadUID", [] { return ReadUID(7, &count, buffer); }, "10 07 4d", 50},
                      RequestCase{"ReadBlock", [] { return ReadBlock(7, 243, &status, buffer); }, "10 07 52 f3", 40},
                      RequestCase{"WriteBlock", [] { return WriteBlock(7, 10, kData); }, "10 07 57 0a de ad be ef", 50},
                      RequestCase{"LockBlock", [] { return LockBlock(255, 0); }, "10 ff 4c 00", 50}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// ReadBlock(300, 300) fails both checks and still gives VELNOR_ERR_ARGUMENT, so the block range (0
// to 243; 244 and -1 are refused) is tested before the machine range. WriteBlock(256, 243)
// reaching VELNOR_ERR_MACHINE shows that 243 is still a valid block. ReadUID has no block, so only
// the machine check applies to it.
TEST_F(TagCommandTest, BlockIsTestedBeforeMachineNumber) {
  OpenSerial();
  unsigned char data[4] = {};
  const struct {
    int result;
    int expected;
  } cases[] = {
      {ReadBlock(300, 300, &status, data), VELNOR_ERR_ARGUMENT},
      {ReadBlock(1, 244, &status, data), VELNOR_ERR_ARGUMENT},
      {ReadBlock(1, -1, &status, data), VELNOR_ERR_ARGUMENT},
      {ReadBlock(256, 0, &status, data), VELNOR_ERR_MACHINE},
      {ReadBlock(-1, 0, &status, data), VELNOR_ERR_MACHINE},
      {WriteBlock(300, 244, data), VELNOR_ERR_ARGUMENT},
      {WriteBlock(256, 243, data), VELNOR_ERR_MACHINE},
      {LockBlock(1, -5), VELNOR_ERR_ARGUMENT},
      {LockBlock(1000, 5), VELNOR_ERR_MACHINE},
      {ReadUID(256, &count, buffer), VELNOR_ERR_MACHINE},
      {ReadUID(-2, &count, buffer), VELNOR_ERR_MACHINE},
  };
  // Every call already ran, in array order, while the array was being built, so this loop only
  // compares results.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
  // A refused argument stops the call before anything is written to the port.
  EXPECT_TRUE(os.serialWrites.empty());
}

// lengthByte is the third reply byte. expectedCount is the number of identifiers ReadUID reports
// for it.
struct UidCase {
  uint8_t lengthByte;
  int expected;
  int expectedCount;
};

// Names the case in failure messages.
void PrintTo(const UidCase& c, std::ostream* out) { *out << static_cast<int>(c.lengthByte); }

class ReadUIDTest : public LibraryTest, public ::testing::WithParamInterface<UidCase> {};

// The reply carries 70 bytes after its length byte, so any accepted length up to 64 has real data
// behind it. The 0xCC fill shows exactly where copying stops. The length is read as signed: 0x80
// to 0xFF are negative and give VELNOR_ERR_READER, like 0 to 7. Lengths 65 to 0x7F are a bad
// reply.
TEST_P(ReadUIDTest, JudgesTheSignedLength) {
  OpenSerial();
  Bytes reply = {0x10, 7, GetParam().lengthByte};
  for (int i = 0; i < 70; ++i) reply.push_back(static_cast<uint8_t>(i + 1));
  SerialReplies(reply);
  int uidCount = -1;
  unsigned char uids[72];
  std::memset(uids, 0xCC, sizeof uids);
  EXPECT_EQ(ReadUID(7, &uidCount, uids), GetParam().expected);
  if (GetParam().expected == VELNOR_OK) {
    EXPECT_EQ(uidCount, GetParam().expectedCount);
    const size_t n = GetParam().lengthByte;
    EXPECT_EQ(std::memcmp(uids, reply.data() + 3, n), 0) << "all n bytes, partial identifier too";
    EXPECT_EQ(uids[n], 0xCC);
  } else {
    EXPECT_EQ(uidCount, -1);
    EXPECT_EQ(uids[0], 0xCC);
  }
}

// The count is the length divided by 8, rounded down: 12 gives 1, and 64 gives 8. Yet all 12 bytes
// of a 12-byte answer are copied, not just the first identifier.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadUIDTest,
                         ::testing::Values(UidCase{0, VELNOR_ERR_READER, 0}, UidCase{7, VELNOR_ERR_READER, 0},
                                           UidCase{8, VELNOR_OK, 1}, UidCase{12, VELNOR_OK, 1},
                                           UidCase{16, VELNOR_OK, 2}, UidCase{64, VELNOR_OK, 8},
                                           UidCase{65, VELNOR_ERR_BAD_REPLY, 0}, UidCase{0x7F, VELNOR_ERR_BAD_REPLY, 0},
                                           UidCase{0x80, VELNOR_ERR_READER, 0}, UidCase{0xFF, VELNOR_ERR_READER, 0}));

// A complete reply as it arrives, with the code and block status ReadBlock should give for it.
struct BlockReplyCase {
  const char* name;
  Bytes reply;
  int expected;
  int expectedStatus;
};

// Names the case in failure messages.
void PrintTo(const BlockReplyCase& c, std::ostream* out) { *out << c.name; }

class ReadBlockTest : public LibraryTest, public ::testing::WithParamInterface<BlockReplyCase> {};

// The length byte must be 5, or 4 with all eight bytes present. The status byte is then read as
// signed: 0, -1 and -128 succeed, while 2 and 127 give VELNOR_ERR_READER. The length-4 case passes
// with status 1. On any failure both the status and the data keep their 99 and 0xCC fill.
TEST_P(ReadBlockTest, JudgesLengthThenSignedStatus) {
  OpenSerial();
  SerialReplies(GetParam().reply);
  int blockStatus = 99;
  unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(ReadBlock(7, 3, &blockStatus, data), GetParam().expected);
  if (GetParam().expected == VELNOR_OK) {
    EXPECT_EQ(blockStatus, GetParam().expectedStatus);
    // The four data bytes start at offset 4, after the frame start, machine number, length and
    // status.
    EXPECT_EQ(Hex(data, 4), Hex(GetParam().reply.data() + 4, 4));
  } else {
    EXPECT_EQ(blockStatus, 99);
    EXPECT_EQ(Hex(data, 4), "cc cc cc cc");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReadBlockTest,
    ::testing::Values(BlockReplyCase{"LengthFive", {0x10, 7, 5, 0, 1, 2, 3, 4}, VELNOR_OK, 0},
                      BlockReplyCase{"LengthFour", {0x10, 7, 4, 1, 1, 2, 3, 4}, VELNOR_OK, 1},
                      // Whole by its length byte, but without the fourth data byte.
                      BlockReplyCase{"LengthFourSevenBytes", {0x10, 7, 4, 1, 1, 2, 3}, VELNOR_ERR_BAD_REPLY, 0},
                      BlockReplyCase{"StatusMinusOne", {0x10, 7, 5, 0xFF, 9, 8, 7, 6}, VELNOR_OK, -1},
                      BlockReplyCase{"StatusMinus128", {0x10, 7, 5, 0x80, 9, 8, 7, 6}, VELNOR_OK, -128},
                      BlockReplyCase{"StatusTwo", {0x10, 7, 5, 2, 1, 2, 3, 4}, VELNOR_ERR_READER, 0},
                      BlockReplyCase{"Status127", {0x10, 7, 5, 0x7F, 1, 2, 3, 4}, VELNOR_ERR_READER, 0},
                      BlockReplyCase{"LengthSix", {0x10, 7, 6, 0, 1, 2, 3, 4, 5}, VELNOR_ERR_BAD_REPLY, 0},
                      BlockReplyCase{"LengthThree", {0x10, 7, 3, 0, 1, 2}, VELNOR_ERR_BAD_REPLY, 0},
                      BlockReplyCase{"OtherReader", {0x10, 8, 5, 0, 1, 2, 3, 4}, VELNOR_ERR_BAD_REPLY, 0},
                      BlockReplyCase{"NotAFrame", {0x00, 7, 5, 0, 1, 2, 3, 4}, VELNOR_ERR_BAD_REPLY, 0}),
    [](const ::testing::TestParamInfo<BlockReplyCase>& info) { return info.param.name; });

// The length byte must be 4 and the next byte 0x44 ('D'). 'E' or 'N' there is the reader's
// refusal, while a wrong length or a different machine number is a bad reply.
TEST_F(TagCommandTest, WriteAndLockNeedLengthFourAndD) {
  OpenSerial();
  const struct {
    Bytes reply;
    int expected;
  } cases[] = {
      {{0x10, 7, 4, 0x44, 0, 0, 0}, VELNOR_OK},
      {{0x10, 7, 4, 0x45, 0, 0, 0}, VELNOR_ERR_READER},
      {{0x10, 7, 4, 0x4E, 0, 0, 0}, VELNOR_ERR_READER},
      {{0x10, 7, 5, 0x44, 0, 0, 0, 0}, VELNOR_ERR_BAD_REPLY},
      {{0x10, 6, 4, 0x44, 0, 0, 0}, VELNOR_ERR_BAD_REPLY},
  };
  for (const auto& c : cases) {
    SerialReplies(c.reply);
    EXPECT_EQ(WriteBlock(7, 1, kData), c.expected) << Hex(c.reply);
    EXPECT_EQ(LockBlock(7, 1), c.expected) << Hex(c.reply);
  }
}

// A serial reader with 244 blocks that fails a scripted number of times per
// block before answering.
class RunTest : public LibraryTest {
 protected:
  // Block b holds bytes b*4 to b*4+3, truncated to uint8_t. Block 240 therefore begins with 960
  // mod 256 = 192 (0xc0). Because the rows are contiguous, a run of blocks can be compared against
  // them with one memcmp.
  void SetUp() override {
    LibraryTest::SetUp();
    OpenSerial();
    for (int b = 0; b < 244; ++b) {
      for (int i = 0; i < 4; ++i) blocks[b][i] = static_cast<uint8_t>(b * 4 + i);
    }
    // The block number is request[3]. Each call, answered or not, is logged in attempts. A block
    // with failures left gets silence. An 'R' (0x52) request is answered with status 0 and the
    // block's four bytes. Anything else is taken as a write: its four data bytes are stored and
    // 'D' is returned.
    os.serialReader = [this](const Bytes& request) -> Bytes {
      const int block = request[3];
      attempts.push_back(block);
      if (failuresLeft[block] > 0) {
        --failuresLeft[block];
        return {};  // silence
      }
      if (request[2] == 0x52) {
        return Frame(request[1], {0, blocks[block][0], blocks[block][1], blocks[block][2], blocks[block][3]});
      }
      std::memcpy(blocks[block], &request[4], 4);
      return Frame(request[1], {0x44, 0, 0, 0});
    };
  }

  uint8_t blocks[244][4];
  // Silent answers still owed per block, counted down by the reader above.
  int failuresLeft[244] = {};
  std::vector<int> attempts;
};

// One attempt per block, in ascending order, with the replies laid end to end in the caller's
// buffer.
TEST_F(RunTest, ReadsEveryBlockOfTheRun) {
  unsigned char data[12];
  EXPECT_EQ(ReadManyBlock(7, 240, 3, data), VELNOR_OK);
  EXPECT_EQ(attempts, (std::vector<int>{240, 241, 242}));
  EXPECT_EQ(std::memcmp(data, blocks[240], 12), 0);
}

TEST_F(RunTest, WritesEveryBlockOfTheRunFromTheCallersBuffer) {
  unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(WriteManyBlock(7, 0, 2, data), VELNOR_OK);
  EXPECT_EQ(Hex(blocks[0], 4), "01 02 03 04");
  EXPECT_EQ(Hex(blocks[1], 4), "05 06 07 08");
}

// A run of 240 + 3 reaches no further than 243 and is accepted elsewhere. 241 + 3 and 243 + 1
// reach 244 and are refused. A count of zero or less is an empty run that succeeds, but only with
// a start from 0 to 243, since 244 and -1 are refused even then. The sum 0 + 2147483647 is refused
// rather than wrapping.
TEST_F(RunTest, BoundsOfARun) {
  unsigned char data[8];
  const struct {
    int first;
    int count;
    int expected;
  } cases[] = {
      {241, 3, VELNOR_ERR_ARGUMENT},
      {243, 1, VELNOR_ERR_ARGUMENT},
      {244, 0, VELNOR_ERR_ARGUMENT},
      {-1, 1, VELNOR_ERR_ARGUMENT},
      {0, 2147483647, VELNOR_ERR_ARGUMENT},
      {243, 0, VELNOR_OK},
      {0, 0, VELNOR_OK},
      {5, -3, VELNOR_OK},
      {100, -2147483647 - 1, VELNOR_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadManyBlock(7, c.first, c.count, data), c.expected) << c.first << " " << c.count;
    EXPECT_EQ(WriteManyBlock(7, c.first, c.count, data), c.expected) << c.first << " " << c.count;
  }
  EXPECT_TRUE(os.serialWrites.empty()) << "nothing is sent for a refused or empty run";
}

// Each block gets up to eleven attempts, with its count starting again at zero. Here that is 1 for
// block 5, plus 11 each for blocks 6 and 7 (ten silences then an answer), making 23.
TEST_F(RunTest, TenFailuresThenSuccessGoesOn) {
  failuresLeft[5] = 10;
  failuresLeft[6] = 10;
  unsigned char data[12];
  EXPECT_EQ(ReadManyBlock(7, 5, 3, data), VELNOR_OK) << "the failure count starts afresh for every block";
  EXPECT_EQ(attempts.size(), 23u);
  EXPECT_EQ(std::memcmp(data, blocks[5], 12), 0);
}

// Block 5 succeeds at once. Block 6's eleven silences use up its attempts, so the run stops there,
// and the code from its last attempt is returned.
TEST_F(RunTest, EleventhFailureStopsWithThatCodeAndLeavesTheBlockUntouched) {
  failuresLeft[6] = 11;
  unsigned char data[12];
  std::memset(data, 0xCC, sizeof data);
  EXPECT_EQ(ReadManyBlock(7, 5, 3, data), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(attempts.size(), 1u + 11u) << "block 7 is never tried";
  EXPECT_EQ(std::memcmp(data, blocks[5], 4), 0);
  EXPECT_EQ(Hex(data + 4, 8), "cc cc cc cc cc cc cc cc");
}

// Block 6's reply claims length 4 but holds only three data bytes, so all eleven attempts are bad
// replies. Block 5's bytes 01 02 03 04 remain in the buffer.
TEST_F(RunTest, BlockWithoutItsFourthDataByteIsNotRead) {
  os.serialReader = [this](const Bytes& request) -> Bytes {
    attempts.push_back(request[3]);
    if (request[3] == 6) return {0x10, 7, 4, 0, 0xAA, 0xBB, 0xCC};
    return Frame(7, {0, 1, 2, 3, 4});
  };
  unsigned char data[12];
  std::memset(data, 0xCC, sizeof data);
  EXPECT_EQ(ReadManyBlock(7, 5, 3, data), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(attempts.size(), 1u + 11u);
  EXPECT_EQ(Hex(data, 12), "01 02 03 04 cc cc cc cc cc cc cc cc");
}

TEST_F(RunTest, LastAttemptDecidesTheCode) {
  // Ten silent attempts, then a malformed reply as the eleventh.
  int calls = 0;
  // The first ten calls are silent. The eleventh gets a reply whose first byte is not the frame
  // start, so the run's code comes from that last attempt, not from the earlier silences.
  os.serialReader = [&](const Bytes&) -> Bytes { return ++calls <= 10 ? Bytes{} : Bytes{0x55, 7, 4}; };
  unsigned char data[4] = {};
  EXPECT_EQ(WriteManyBlock(7, 0, 1, data), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(calls, 11);
}

TEST_F(RunTest, MachineNumberOutOfRangeFailsElevenTimesWithoutSending) {
  unsigned char data[8];
  // Neither run writes a request when the machine number is out of range.
  EXPECT_EQ(ReadManyBlock(256, 0, 2, data), VELNOR_ERR_MACHINE);
  EXPECT_EQ(WriteManyBlock(-1, 0, 2, data), VELNOR_ERR_MACHINE);
  EXPECT_TRUE(os.serialWrites.empty());
}

TEST_F(RunTest, RunIsRefusedWhenNotReady) {
  StopComm();
  unsigned char data[4];
  // Block 300 is out of range, yet the result is VELNOR_ERR_NOT_READY: readiness is checked before
  // the run's bounds.
  EXPECT_EQ(ReadManyBlock(7, 300, 1, data), VELNOR_ERR_NOT_READY);
}

}  // namespace
}  // namespace velnor::testing

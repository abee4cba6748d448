// A reader finishes every reply it started, however late. Nothing in a reply
// ties it to its request, so after a serial exchange that ended without a
// whole reply the next one first waits for that reply, by the poll rule, for
// up to the failed exchange's budget counted from when it gave up, and only
// then purges and sends. The fake's reader here keeps sending across purges
// and new requests, as a real one does.
#include <string>

#include "library_fixture.h"

namespace velnor::testing {
namespace {

constexpr int kReadBlockPolls = 40;

// ReadBlock's reply for `block` from reader 7: status 0, then the block
// number four times, so that the data tell which request a reply answered.
Bytes BlockReply(int block) {
  const uint8_t b = static_cast<uint8_t>(block);
  return Frame(7, {0, b, b, b, b});
}

class LateSerialReplyTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    OpenSerial();
    // Every block is answered after answerPolls polls, unless scripted.
    os.serialTimedReader = [this](const Bytes& request) -> std::vector<SerialPiece> {
      const int block = request[3];
      const auto scripted = script.find(block);
      if (scripted == script.end()) return {{answerPolls, BlockReply(block)}};
      std::vector<SerialPiece> pieces = scripted->second;
      script.erase(scripted);
      return pieces;
    };
  }

  // ReadBlock(7, block): the result, and "n n n n" for the block the data
  // came from on success.
  std::string Read(int block) {
    int status = -1;
    unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    const int result = ReadBlock(7, block, &status, data);
    return std::to_string(result) + (result == VELNOR_OK ? " " + Hex(data, 4) : "");
  }

  // The status reads made before the first purge of the log: the wait for a
  // late reply.
  int PollsBeforeThePurge() const {
    int polls = 0;
    for (const std::string& call : os.log) {
      if (call == "serial purge") return polls;
      if (call.rfind("serial queued", 0) == 0) ++polls;
    }
    return -1;
  }

  int answerPolls = 15;
  std::map<int, std::vector<SerialPiece>> script;  // block -> the pieces of its next reply
};

// Back-to-back calls, one reply late by `lateMs` after its call's budget: it
// must never be taken for a later call's reply. The replies after it take
// 150 ms, so that the late one lands while a later call still waits for its
// own.
class LateByTest : public LateSerialReplyTest, public ::testing::WithParamInterface<int> {};

TEST_P(LateByTest, IsNeverTakenForALaterCallsReply) {
  const int lateMs = GetParam();
  script[6] = {{kReadBlockPolls + lateMs / 10, BlockReply(6)}};
  EXPECT_EQ(Read(5), "0 05 05 05 05");
  EXPECT_EQ(Read(6), "2");
  EXPECT_EQ(Read(3), "0 03 03 03 03");
  EXPECT_EQ(Read(4), "0 04 04 04 04");
  EXPECT_EQ(Read(8), "0 08 08 08 08");
  EXPECT_EQ(os.serialWrites.size(), 5u);
}

// Up to a whole budget late, the last 10 ms of it included: the reply that
// arrives as the wait ends is purged.
INSTANTIATE_TEST_SUITE_P(AfterTheBudget, LateByTest, ::testing::Values(20, 100, 300, 400),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Ms"; });

TEST_F(LateSerialReplyTest, LateReplyEndsTheWaitOnceItHasSettled) {
  script[6] = {{kReadBlockPolls + 2, BlockReply(6)}};
  EXPECT_EQ(Read(6), "2");
  os.log.clear();
  EXPECT_EQ(Read(3), "0 03 03 03 03");
  // Nothing at the first poll, the 8 bytes at the second, the same at the
  // third: read, and the wait is over.
  EXPECT_EQ(PollsBeforeThePurge(), 3);
}

// A reply paused across the end of its budget: whatever of it arrived by
// then, read or not, the rest must not spoil the next call. The next reply
// takes 100 ms, so that the rest lands before it.
struct PausedCase {
  const char* name;
  std::vector<SerialPiece> pieces;  // the reply to block 6
  const char* first;                // ReadBlock(7, 6)
  int pollsBeforeThePurge;          // the next call's wait
};

void PrintTo(const PausedCase& c, std::ostream* out) { *out << c.name; }

class PausedAcrossTheBudgetTest : public LateSerialReplyTest, public ::testing::WithParamInterface<PausedCase> {};

TEST_P(PausedAcrossTheBudgetTest, RestDoesNotSpoilTheNextCall) {
  const PausedCase& c = GetParam();
  answerPolls = 10;
  script[6] = c.pieces;
  EXPECT_EQ(Read(6), c.first);
  os.log.clear();
  EXPECT_EQ(Read(3), "0 03 03 03 03");
  EXPECT_EQ(PollsBeforeThePurge(), c.pollsBeforeThePurge);
}

const Bytes kReply6 = BlockReply(6);

Bytes Part(size_t from, size_t to) {
  return Bytes(kReply6.begin() + static_cast<std::ptrdiff_t>(from), kReply6.begin() + static_cast<std::ptrdiff_t>(to));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PausedAcrossTheBudgetTest,
    ::testing::Values(
        // First seen at the last poll, so never read; the rest 50 ms after.
        PausedCase{"TwoBytesQueuedTheRestLater", {{40, Part(0, 2)}, {45, Part(2, 8)}}, "2", 6},
        // Read and found cut; the rest 50 ms after the budget.
        PausedCase{"CutFrameReadTheRestLater", {{38, Part(0, 4)}, {45, Part(4, 8)}}, "3", 6},
        // The frame start read alone; the rest in two pieces 40 ms apart.
        PausedCase{"FrameStartReadTheRestInTwoPieces", {{39, Part(0, 1)}, {43, Part(1, 5)}, {47, Part(5, 8)}}, "3", 8},
        // Whole, but first seen at the last poll: the next poll reads it.
        PausedCase{"WholeReplyFirstSeenAtTheLastPoll", {{40, kReply6}}, "2", 1}),
    [](const ::testing::TestParamInfo<PausedCase>& info) { return info.param.name; });

// A line that stays quiet is waited on to the end of the failed call's own
// budget, counted from when it gave up: the host's time between the calls
// counts.
struct QuietCase {
  const char* name;
  bool setLedFails;  // else ReadBlock (40 polls) fails
  uint64_t hostMs;   // between the calls
  int pollsBeforeThePurge;
};

void PrintTo(const QuietCase& c, std::ostream* out) { *out << c.name; }

class QuietLineTest : public LateSerialReplyTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietLineTest, IsWaitedOnForTheRestOfTheBudget) {
  const QuietCase& c = GetParam();
  script[6] = {};  // silence
  if (c.setLedFails) {
    os.serialTimedReader = nullptr;
    EXPECT_EQ(SetLED(7, 1), VELNOR_ERR_NO_REPLY);
    os.serialTimedReader = [](const Bytes&) -> std::vector<SerialPiece> { return {{1, BlockReply(3)}}; };
  } else {
    EXPECT_EQ(Read(6), "2");
  }
  os.log.clear();
  os.nowMs += c.hostMs;
  EXPECT_EQ(Read(3), "0 03 03 03 03");
  EXPECT_EQ(PollsBeforeThePurge(), c.pollsBeforeThePurge);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuietLineTest,
                         ::testing::Values(QuietCase{"BackToBack", false, 0, 40},
                                           QuietCase{"HostWaited150Ms", false, 150, 25},
                                           QuietCase{"HostWaitedTheBudget", false, 400, 0},
                                           QuietCase{"HostWaitedLonger", false, 1000, 0},
                                           QuietCase{"ShorterBudgetOfTheFailedCall", true, 0, 20}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

// After a whole reply, whatever it said, the next exchange purges at once.
TEST_F(LateSerialReplyTest, WholeReplyLeavesNothingToWaitFor) {
  const struct {
    const char* name;
    Bytes reply;
    const char* result;
  } cases[] = {
      {"success", BlockReply(6), "0 06 06 06 06"},
      {"two bytes in no form: no reply, at once", {0x55, 0x07}, "2"},
      {"another reader's reply", Frame(9, {0, 6, 6, 6, 6}), "3"},
  };
  for (const auto& c : cases) {
    script[6] = {{1, c.reply}};
    EXPECT_EQ(Read(6), c.result) << c.name;
    os.log.clear();
    EXPECT_EQ(Read(3), "0 03 03 03 03") << c.name;
    ASSERT_GE(os.log.size(), 2u) << c.name;
    EXPECT_EQ(os.log[0], "serial purge") << c.name;
    EXPECT_EQ(os.log[1], "serial write 10 07 52 03") << c.name;
  }
}

// A new port owes nothing of the old one's replies.
TEST_F(LateSerialReplyTest, NewLinkHasNoLateReplyOfTheOld) {
  const struct {
    const char* name;
    bool stopFirst;
  } cases[] = {{"OpenComm", false}, {"StopComm, OpenComm", true}};
  for (const auto& c : cases) {
    script[6] = {};  // silence
    EXPECT_EQ(Read(6), "2") << c.name;
    if (c.stopFirst) StopComm();
    ASSERT_EQ(OpenComm(3), VELNOR_OK) << c.name;
    os.log.clear();
    EXPECT_EQ(Read(3), "0 03 03 03 03") << c.name;
    EXPECT_EQ(PollsBeforeThePurge(), 0) << c.name;
  }
}

// A run's retry after a time-out is the next exchange like any other: it
// waits for the late reply too, so that reply is not taken for the retry's
// and the retry's own for the next block's.
TEST_F(LateSerialReplyTest, RetryOfARunWaitsForTheLateReply) {
  answerPolls = 4;
  script[6] = {{kReadBlockPolls + 2, BlockReply(6)}};
  unsigned char data[12];
  std::memset(data, 0xCC, sizeof data);
  EXPECT_EQ(ReadManyBlock(7, 5, 3, data), VELNOR_OK);
  EXPECT_EQ(Hex(data, 12), "05 05 05 05 06 06 06 06 07 07 07 07");
  EXPECT_EQ(os.serialWrites.size(), 4u);
}

TEST_F(LateSerialReplyTest, SilentRunWaitsOutEveryAttempt) {
  os.serialTimedReader = nullptr;  // silence
  unsigned char data[4];
  EXPECT_EQ(ReadManyBlock(7, 0, 1, data), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(os.serialWrites.size(), 11u);
  // Each attempt's budget, and before each retry the wait for the late reply
  // of the attempt before it.
  EXPECT_EQ(os.Calls("serial queued").size(), 11u * 40u + 10u * 40u);
}

}  // namespace
}  // namespace velnor::testing

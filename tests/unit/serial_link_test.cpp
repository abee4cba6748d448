// The serial link's poll rule: a reply is read once the count of waiting
// bytes is non-zero and the same as at the last poll that saw bytes.
#include "link/serial_link.h"

#include "library_fixture.h"

namespace velnor::testing {
namespace {

class SerialLinkTest : public LibraryTest {};

struct PollCase {
  const char* name;
  int polls;
  std::deque<int> counts;  // waiting counts seen at successive polls
  int replySize;           // bytes the reader really sent
  int expectedResult;
  int expectedReadSize;  // bytes asked of the read; 0: no read
  int expectedPolls;     // status reads made
};

// Names the case in failure messages.
void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

class SerialPollTest : public LibraryTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(SerialPollTest, FollowsThePollRule) {
  const PollCase& c = GetParam();
  OpenSerial();
  const int length = PutRequest(Request(7, 'R', {10}));
  os.serialReader = [&](const Bytes&) { return Bytes(static_cast<size_t>(c.replySize), 0xAB); };
  os.queuedScript = c.counts;

  EXPECT_EQ(SerialExchange(length, c.polls), c.expectedResult);

  // Purge and write always come first, then one 10 ms sleep per poll.
  ASSERT_GE(os.log.size(), 2u);
  EXPECT_EQ(os.log[0], "serial purge");
  EXPECT_EQ(os.log[1], "serial write 10 07 52 0a");
  EXPECT_EQ(static_cast<int>(os.Calls("serial queued").size()), c.expectedPolls);
  const auto reads = os.Calls("serial read");
  if (c.expectedReadSize == 0) {
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(os.sleptMs, 10 * (c.polls > 0 ? c.polls : 0));
    EXPECT_EQ(RecvBuf[0], 0);
  } else {
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], "serial read " + std::to_string(c.expectedReadSize));
    EXPECT_EQ(os.log.back(), reads[0]) << "nothing follows the read";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialPollTest,
                         ::testing::Values(PollCase{"ZeroBudgetWritesAndGivesUp", 0, {}, 5, 2, 0, 0},
                                           PollCase{"NegativeBudgetWritesAndGivesUp", -3, {}, 5, 2, 0, 0},
                                           PollCase{"OnePollOnlyRemembers", 1, {5}, 5, 2, 0, 1},
                                           PollCase{"SameCountTwiceIsRead", 20, {5, 5}, 5, 5, 5, 2},
                                           PollCase{"QuietPollKeepsRememberedCount", 20, {3, 0, 3}, 3, 3, 3, 3},
                                           PollCase{"GrowingCountNeverSettles", 4, {1, 2, 3, 4}, 4, 2, 0, 4},
                                           PollCase{"FirstSeenAtLastPollIsNotRead", 3, {0, 0, 5}, 5, 2, 0, 3},
                                           PollCase{"SettlesAtTheLastPoll", 3, {0, 5, 5}, 5, 5, 5, 3},
                                           PollCase{"MoreThanTheBufferReadsItsSize", 20, {300, 300}, 300, 280, 280, 2},
                                           PollCase{"TwoByteReplyLooksLikeNoReply", 20, {2, 2}, 2, 2, 2, 2},
                                           PollCase{"ChangedCountIsRememberedAgain", 20, {3, 4, 3, 3}, 3, 3, 3, 4}),
                         [](const ::testing::TestParamInfo<PollCase>& info) { return info.param.name; });

// A reader that pauses inside a reply: the first part settles and is read
// under the poll rule; a frame whose own length says more is coming is
// waited for within the same budget.
struct PiecesCase {
  const char* name;
  std::vector<SerialPiece> pieces;
  int polls;
  int expectedResult;
  std::vector<int> expectedReads;  // the sizes asked of each read
  const char* recv;                // RecvBuf from byte 0 afterwards
};

void PrintTo(const PiecesCase& c, std::ostream* out) { *out << c.name; }

class SerialPiecesTest : public LibraryTest, public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(SerialPiecesTest, WaitsForTheRestOfACutFrameOnly) {
  const PiecesCase& c = GetParam();
  OpenSerial();
  const int length = PutRequest(Request(7, 'R'));
  os.serialPieces = c.pieces;

  EXPECT_EQ(SerialExchange(length, c.polls), c.expectedResult);

  std::vector<int> reads;
  for (const std::string& read : os.Calls("serial read")) reads.push_back(std::stoi(read.substr(12)));
  EXPECT_EQ(reads, c.expectedReads);
  EXPECT_LE(static_cast<int>(os.Calls("serial queued").size()), c.polls) << "within the one budget";
  EXPECT_EQ(Hex(RecvBuf, std::strlen(c.recv) / 3 + 1), c.recv);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialPiecesTest,
    ::testing::Values(
        // Whole replies are read at the same poll as ever.
        PiecesCase{"WholeFrame", {{1, {0x10, 7, 5, 0, 1, 2, 3, 4}}}, 40, 8, {8}, "10 07 05 00 01 02 03 04 00"},
        PiecesCase{"LengthFourWithEightBytesIsWhole",
                   {{1, {0x10, 7, 4, 0, 1, 2, 3, 4}}},
                   40,
                   8,
                   {8},
                   "10 07 04 00 01 02 03 04"},
        PiecesCase{"NegativeLengthAnnouncesNoData", {{1, {0x10, 7, 0x80}}}, 40, 3, {3}, "10 07 80 00"},
        // A cut frame is completed by what follows the pause.
        PiecesCase{
            "CutThenTheRest", {{1, {0x10, 7, 5, 0}}, {5, {1, 2, 3, 4}}}, 40, 8, {4, 4}, "10 07 05 00 01 02 03 04 00"},
        PiecesCase{"RestInTwoPieces",
                   {{1, {0x10, 7, 5, 0}}, {4, {1, 2}}, {8, {3, 4}}},
                   40,
                   8,
                   {4, 2, 2},
                   "10 07 05 00 01 02 03 04 00"},
        PiecesCase{"RestSettlesAtTheLastPoll",
                   {{1, {0x10, 7, 5, 0}}, {9, {1, 2, 3, 4}}},
                   10,
                   8,
                   {4, 4},
                   "10 07 05 00 01 02 03 04 00"},
        // Still cut when the budget ends: no frame is left to judge.
        PiecesCase{"RestNeverComes", {{1, {0x10, 7, 5, 0}}}, 40, 0, {4}, "00 00 00 00"},
        PiecesCase{
            "RestFirstSeenAtTheLastPoll", {{1, {0x10, 7, 5, 0}}, {10, {1, 2, 3, 4}}}, 10, 0, {4}, "00 00 00 00 00"},
        PiecesCase{"RestStillShort", {{1, {0x10, 7, 5, 0}}, {5, {1, 2}}}, 40, 0, {4, 2}, "00 00 00 00 00 00"},
        // A frame start alone may announce anything: the rest is waited for.
        PiecesCase{"FrameStartThenTheRest",
                   {{1, {0x10}}, {5, {7, 5, 0, 1, 2, 3, 4}}},
                   40,
                   8,
                   {1, 7},
                   "10 07 05 00 01 02 03 04 00"},
        PiecesCase{"FrameStartAlone", {{1, {0x10}}}, 40, 0, {1}, "00 00"},
        // So is the rest of a reset answer cut short.
        PiecesCase{
            "ResetAnswerCutThenTheRest", {{1, {0x0A, 0xFC, 0xFF, 0x85}}, {5, {0}}}, 40, 5, {4, 1}, "0a fc ff 85 00 00"},
        PiecesCase{"ResetAnswerNeverWhole", {{1, {0x0A, 0xFC, 0xFF, 0x85}}}, 30, 0, {4}, "00 00 00 00 00"},
        // Two bytes of a frame carry no length byte yet: the rest is waited
        // for like that of a frame start alone.
        PiecesCase{"TwoBytesThenTheRest",
                   {{1, {0x10, 7}}, {5, {5, 0, 1, 2, 3, 4}}},
                   40,
                   8,
                   {2, 6},
                   "10 07 05 00 01 02 03 04 00"},
        PiecesCase{"FrameStartThenOneByteThenTheRest",
                   {{1, {0x10}}, {5, {7}}, {9, {5, 0, 1, 2, 3, 4}}},
                   40,
                   8,
                   {1, 1, 6},
                   "10 07 05 00 01 02 03 04 00"},
        PiecesCase{"TwoBytesThenTheRestAtTheLastPoll",
                   {{1, {0x10, 7}}, {9, {5, 0, 1, 2, 3, 4}}},
                   10,
                   8,
                   {2, 6},
                   "10 07 05 00 01 02 03 04 00"},
        // Exactly two bytes by the end of the budget are no reply, however
        // they came; more that still leaves the reply cut is a failure.
        PiecesCase{"TwoBytesAloneAreNoReply", {{1, {0x10, 7}}}, 40, 2, {2}, "10 07 00"},
        PiecesCase{"FrameStartThenOneByteAloneIsNoReply", {{1, {0x10}}, {5, {7}}}, 40, 2, {1, 1}, "10 07 00"},
        PiecesCase{"TwoBytesOfTheResetAnswerAloneAreNoReply", {{1, {0x0A, 0xFC}}}, 30, 2, {2}, "0a fc 00"},
        PiecesCase{"TwoBytesThenStillShort", {{1, {0x10, 7}}, {5, {5, 0}}}, 40, 0, {2, 2}, "00 00 00 00 00"},
        PiecesCase{
            "TwoBytesOfTheResetAnswerThenStillShort", {{1, {0x0A, 0xFC}}, {5, {0xFF}}}, 30, 0, {2, 1}, "00 00 00 00"},
        // Two bytes in neither form are no reply at once.
        PiecesCase{"TwoOtherBytesAreNoReplyAtOnce", {{1, {0x55, 7}}, {5, {9}}}, 40, 2, {2}, "55 07 00"},
        // Bytes in neither form keep the plain rule.
        PiecesCase{"OtherFirstByte", {{1, {0x55, 7, 9}}, {5, {1}}}, 40, 3, {3}, "55 07 09 00"}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return info.param.name; });

// Two bytes of a reply, a pause longer than a poll, then the rest: the call
// gets its whole reply, and the next call its own rather than the rest of
// the first.
TEST_F(SerialLinkTest, ReplyPausedAfterItsSecondByteBelongsToItsOwnCall) {
  OpenSerial();
  const Bytes uid = {0xE0, 0x04, 0x01, 0x50, 0x12, 0x34, 0x56, 0x78};
  const Bytes uidReply = Frame(7, uid);
  os.serialPieces = {{1, Bytes(uidReply.begin(), uidReply.begin() + 2)},
                     {4, Bytes(uidReply.begin() + 2, uidReply.end())}};
  os.serialReader = [](const Bytes& request) { return request[2] == 0x41 ? Frame(7, {0x07}) : Bytes{}; };

  int count = 0;
  unsigned char uids[64] = {};
  ASSERT_EQ(ReadUID(7, &count, uids), VELNOR_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Hex(uids, 8), Hex(uid));
  int macNo = -1;
  ASSERT_EQ(GetMacNo(&macNo), VELNOR_OK);
  EXPECT_EQ(macNo, 7);
}

TEST_F(SerialLinkTest, TwoBytesAloneAreNoReplyAtTheEndOfTheBudget) {
  OpenSerial();
  SerialReplies({0x10, 0x07});
  int status = 0;
  unsigned char data[4];
  EXPECT_EQ(ReadBlock(7, 0, &status, data), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(os.Calls("serial queued").size(), 40u);
  EXPECT_EQ(os.sleptMs, 400);
}

TEST_F(SerialLinkTest, SerialReadDeliversTheReplyIntoRecvBuf) {
  OpenSerial();
  SendBuf[1] = 7;
  SerialReplies({0x10, 0x07, 0x01, 0x99});
  EXPECT_EQ(SerialExchange(3, 20), 4);
  EXPECT_EQ(Hex(RecvBuf, 5), "10 07 01 99 00");
  EXPECT_EQ(os.Calls("serial queued").size(), 2u) << "the earliest read is at the second poll";
}

TEST_F(SerialLinkTest, FailedSerialReadGivesZeroAndTheCommandSeesNoFrame) {
  OpenSerial();
  SerialReplies(Frame(1, {0x00}));
  os.serialReadFails = true;
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(RecvBuf[0], 0);
}

TEST_F(SerialLinkTest, SilentReaderUsesTheWholeBudget) {
  OpenSerial();
  // ReadBlock waits 40 polls of 10 ms.
  int status = 0;
  unsigned char data[4];
  EXPECT_EQ(ReadBlock(1, 0, &status, data), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(os.Calls("serial queued").size(), 40u);
  EXPECT_EQ(os.sleptMs, 400);
}

struct PortNameCase {
  int port;
  const char* name;
};

// Names the case in failure messages.
void PrintTo(const PortNameCase& c, std::ostream* out) { *out << c.name; }

class SerialPortNameTest : public LibraryTest, public ::testing::WithParamInterface<PortNameCase> {};

TEST_P(SerialPortNameTest, OpensComFollowedByTheNumber) {
  EXPECT_EQ(OpenComm(GetParam().port), VELNOR_OK);
  EXPECT_EQ(os.openedPortName, GetParam().name);
  EXPECT_EQ(os.Calls("usb").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialPortNameTest,
                         ::testing::Values(PortNameCase{1, "COM1"}, PortNameCase{12, "COM12"},
                                           PortNameCase{999, "COM999"}, PortNameCase{0, "COM0"},
                                           PortNameCase{-1, "COM-1"}, PortNameCase{-2147483647 - 1, "COM-2147483648"}));

TEST_F(SerialLinkTest, PortThatCannotBeOpenedGivesOne) {
  os.serialOpenFails = true;
  EXPECT_EQ(OpenComm(4), VELNOR_ERR_ARGUMENT);
  EXPECT_EQ(CommFlags, 0u);
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NOT_READY);
}

TEST_F(SerialLinkTest, PortWhoseLineCannotBeSetIsClosedAgain) {
  os.serialSetLineFails = true;
  EXPECT_EQ(OpenComm(4), VELNOR_ERR_ARGUMENT);
  EXPECT_FALSE(os.serialOpen);
  EXPECT_FALSE(SerialPortIsOpen());
  EXPECT_EQ(CommFlags, 0u);
  EXPECT_EQ(UsbMode, 0u);
}

}  // namespace
}  // namespace velnor::testing

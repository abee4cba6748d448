// The network link: one connection per exchange, every step's failure, the
// release order, and gathering a reply that arrives in pieces.
#include "link/tcp_link.h"

#include "library_fixture.h"

namespace velnor::testing {
namespace {

class NetworkTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The same 4-byte request, 10 07 52 0a, is ready for every test. PutRequest gives its length
    // for TCPExchange.
    length_ = PutRequest(Request(7, 'R', {10}));
  }

  // Returns the number of reply bytes gathered into RecvBuf, or 0 when any step fails.
  int Exchange(const char* address = "127.0.0.2") { return TCPExchange(length_, address, 5010); }

  // Both the open-socket count and the socket library's start count must be back to zero after
  // every exchange, whether it succeeded or failed.
  void ExpectEverythingReleased() {
    EXPECT_EQ(os.openSockets, 0);
    EXPECT_EQ(os.netStarted, 0);
  }

  int length_ = 0;
};

// The connect is made non-blocking so it can be bounded by the 1000 ms wait, then blocking is
// restored before sending. The result of 8 is the frame start, machine number and length byte plus
// five data bytes. RecvBuf[8] stays zero.
TEST_F(NetworkTest, RunsTheWholeSequenceInOrder) {
  os.pieces.push_back({0, Frame(7, {0, 1, 2, 3, 4})});
  EXPECT_EQ(Exchange(), 8);
  const std::vector<std::string> expected = {"net start",
                                             "socket open",
                                             "socket timeout send 1000",
                                             "socket timeout receive 1000",
                                             "socket non-blocking",
                                             "socket connect 127.0.0.2:5010",
                                             "socket wait 1000",
                                             "socket blocking",
                                             "socket send 10 07 52 0a",
                                             "socket receive 280 1000",
                                             "socket close",
                                             "net stop"};
  EXPECT_EQ(os.log, expected);
  EXPECT_EQ(Hex(RecvBuf, 9), "10 07 05 00 01 02 03 04 00");
}

// arrange makes exactly one step of the fake fail. socketCreated tells whether that step comes
// after the socket exists, so that a close is due.
struct StepFailure {
  const char* name;
  void (*arrange)(FakeOs&);
  bool socketCreated;
};

// Names the case in failure messages.
void PrintTo(const StepFailure& c, std::ostream* out) { *out << c.name; }

class NetworkStepFailureTest : public NetworkTest, public ::testing::WithParamInterface<StepFailure> {};

// Whatever step fails, nothing is received and RecvBuf keeps its zeros. Any socket is closed just
// before the socket library is stopped.
TEST_P(NetworkStepFailureTest, GivesZeroAndReleasesInOrder) {
  os.pieces.push_back({0, Frame(7, {0, 1, 2, 3, 4})});
  GetParam().arrange(os);
  EXPECT_EQ(Exchange(), 0);
  ExpectEverythingReleased();
  for (uint8_t byte : RecvBuf) ASSERT_EQ(byte, 0);
  EXPECT_TRUE(os.Calls("socket receive").empty());
  if (GetParam().socketCreated) {
    ASSERT_GE(os.log.size(), 2u);
    EXPECT_EQ(os.log[os.log.size() - 2], "socket close") << "the socket goes before the socket library";
    EXPECT_EQ(os.log.back(), "net stop");
  } else {
    EXPECT_TRUE(os.Calls("socket close").empty());
  }
}

// The cases are in the order the steps run. ShortSend makes send report one byte fewer than it was
// given, which counts as a failure.
INSTANTIATE_TEST_SUITE_P(
    Steps, NetworkStepFailureTest,
    ::testing::Values(StepFailure{"LibraryStart", [](FakeOs& os) { os.netStartFails = true; }, false},
                      StepFailure{"Socket", [](FakeOs& os) { os.socketOpenFails = true; }, false},
                      StepFailure{"SendTimeout", [](FakeOs& os) { os.sendTimeoutFails = true; }, true},
                      StepFailure{"ReceiveTimeout", [](FakeOs& os) { os.receiveTimeoutFails = true; }, true},
                      StepFailure{"NonBlocking", [](FakeOs& os) { os.nonBlockingFails = true; }, true},
                      StepFailure{"Connect", [](FakeOs& os) { os.connectFails = true; }, true},
                      StepFailure{"BackToBlocking", [](FakeOs& os) { os.blockingFails = true; }, true},
                      StepFailure{"ShortSend", [](FakeOs& os) { os.sendShortBy = 1; }, true}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return info.param.name; });

// An empty text and an address part above 255 are both rejected before the socket library is
// started, so the fake logs nothing.
TEST_F(NetworkTest, UnusableAddressTextFailsBeforeAnything) {
  EXPECT_EQ(Exchange(""), 0);
  EXPECT_EQ(Exchange("300.1.1.1"), 0);
  EXPECT_TRUE(os.log.empty());
}

// Each piece carries a delay on the fake clock, then its bytes. peerCloses makes the fake report
// the connection closed once the pieces run out.
struct GatherCase {
  const char* name;
  std::vector<Piece> pieces;
  bool peerCloses;
  int expectedCount;
  int expectedReceives;
};

// Names the case in failure messages.
void PrintTo(const GatherCase& c, std::ostream* out) { *out << c.name; }

class GatherTest : public NetworkTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(GatherTest, GathersUntilTheReplyIsWhole) {
  for (const Piece& piece : GetParam().pieces) os.pieces.push_back(piece);
  os.peerCloses = GetParam().peerCloses;
  EXPECT_EQ(Exchange(), GetParam().expectedCount);
  EXPECT_EQ(static_cast<int>(os.Calls("socket receive").size()), GetParam().expectedReceives);
  // The connect wait and the receive window are each 1000 ms, so gathering never runs past 2000 ms
  // on the fake clock.
  EXPECT_LE(os.nowMs, 1000u + 1000u) << "connect plus one second of receiving at most";
  ExpectEverythingReleased();
  // Everything gathered is in RecvBuf, in order; nothing after a failure.
  if (GetParam().expectedCount == 0) {
    for (uint8_t byte : RecvBuf) ASSERT_EQ(byte, 0);
  }
  // The count must equal the leading bytes of all pieces laid end to end, so pieces are kept in
  // order.
  Bytes all;
  for (const Piece& piece : GetParam().pieces) all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
  const size_t n = static_cast<size_t>(GetParam().expectedCount);
  EXPECT_EQ(Hex(RecvBuf, n), Hex(all.data(), n));
}

const Bytes kBlockReply = Frame(7, {0, 1, 2, 3, 4});

// A frame is whole at three bytes plus its length byte, so length 5 gives 8. A piece already
// received is kept in full: length 1 is whole at 4 bytes, but the 6-byte piece counts 6. In
// FrameCutAfterOneSecond, the second 600 ms delay passes the 1000 ms window, so the cut frame
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    Pieces, GatherTest,
    ::testing::Values(GatherCase{"OnePiece", {{0, kBlockReply}}, false, 8, 1},
                      GatherCase{"HeaderThenData", {{0, {0x10, 7}}, {50, {5}}, {200, {0, 1, 2, 3, 4}}}, false, 8, 3},
                      GatherCase{
                          "ByteByByte",
                          {{0, {0x10}}, {10, {7}}, {10, {5}}, {10, {0}}, {10, {1}}, {10, {2}}, {10, {3}}, {10, {4}}},
                          false,
                          8,
                          8},
                      GatherCase{"StopsAtTheFrameEnd", {{0, Bytes{0x10, 7, 1, 9, 0xEE, 0xEE}}}, false, 6, 1},
                      GatherCase{"ResetAnswerIsFiveBytes", {{0, {0x0A, 0xFC}}, {20, {0xFF, 0x85, 0x00}}}, false, 5, 2},
                      GatherCase{"OtherFirstByteTakesTheFirstPiece", {{0, {0x55, 1}}, {0, {2, 3}}}, false, 2, 1},
                      // A frame cut short fails the exchange rather than leave zeros for data.
                      GatherCase{"FrameCutByTheReaderClosing", {{0, {0x10, 7, 5, 0}}}, true, 0, 2},
                      GatherCase{"FrameCutAfterOneSecond", {{0, {0x10, 7, 5}}, {600, {0}}, {600, {1}}}, false, 0, 3},
                      GatherCase{"ResetAnswerCut", {{0, {0x0A, 0xFC, 0xFF, 0x85}}}, false, 0, 2},
                      // A frame start alone may announce anything.
                      GatherCase{"FrameStartThenTheRest", {{0, {0x10}}, {100, {7, 5, 0, 1, 2, 3, 4}}}, false, 8, 2},
                      GatherCase{"FrameStartThenClosed", {{0, {0x10}}}, true, 0, 2},
                      GatherCase{"FrameStartThenSilence", {{0, {0x10}}}, false, 0, 2},
                      // A negative length byte announces no data: whole at three bytes.
                      GatherCase{"NegativeLengthIsWholeAtOnce", {{0, {0x10, 7, 0x80}}}, false, 3, 1},
                      GatherCase{"MinusOneLengthIsWholeAtOnce", {{0, {0x10, 7, 0xFF}}, {0, {0xEE}}}, false, 3, 1},
                      // Exactly two bytes, whatever their form, mean "no reply".
                      GatherCase{"TwoBytesThenSilence", {{0, {0x10, 7}}}, false, 2, 2},
                      GatherCase{"TwoBytesOfTheResetAnswer", {{0, {0x0A, 0xFC}}}, true, 2, 2},
                      GatherCase{"NothingWithinASecond", {{1500, kBlockReply}}, false, 0, 1},
                      GatherCase{"ClosedWithoutData", {}, true, 0, 1}),
    [](const ::testing::TestParamInfo<GatherCase>& info) { return info.param.name; });

// One receive fills the 280-byte buffer, and the frame is then taken as complete at that size,
// even though its length byte and the 700 bytes sent say otherwise.
TEST_F(NetworkTest, LongReplyIsCutAtTheBufferSize) {
  Bytes flood = {0x10, 7, 0xFF};
  flood.resize(700, 0xAA);
  os.pieces.push_back({0, flood});
  EXPECT_EQ(Exchange(), 280);
  const auto receives = os.Calls("socket receive");
  EXPECT_EQ(receives.size(), 1u);
}

TEST_F(NetworkTest, BudgetPlaysNoPartOnTheNetwork) {
  ASSERT_EQ(AddIPList(7, "127.0.0.2"), VELNOR_OK);
  int status = 0;
  unsigned char data[4];
  // ReadBlock's budget is 40 polls, LockBlock's 50: both wait the same.
  EXPECT_EQ(ReadBlock(7, 1, &status, data), VELNOR_ERR_BAD_REPLY);
  const uint64_t readWaited = os.nowMs;
  EXPECT_EQ(LockBlock(7, 1), VELNOR_ERR_BAD_REPLY);
  // LockBlock's exchange advances the clock exactly as far as ReadBlock's did, which shows that
  // the poll budgets play no part on this link.
  EXPECT_EQ(os.nowMs - readWaited, readWaited);
  EXPECT_EQ(os.sleptMs, 0) << "no polling on this link";
  EXPECT_EQ(os.Calls("socket open").size(), 2u) << "one connection per exchange";
}

// The four bytes announce five data bytes that never come, so the exchange gives 0 and ReadBlock
// leaves status and data as they were.
TEST_F(NetworkTest, CutBlockReplyIsAFailureNotAZeroBlock) {
  ASSERT_EQ(AddIPList(7, "127.0.0.2"), VELNOR_OK);
  os.networkReader = [](const Bytes&) { return Bytes{0x10, 7, 5, 0}; };
  int status = -1;
  unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(ReadBlock(7, 1, &status, data), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Hex(data, 4), "cc cc cc cc");
}

}  // namespace
}  // namespace velnor::testing

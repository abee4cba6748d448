// Reader control commands: request bytes, wait budgets, argument tests and
// reply judging.
#include "library_fixture.h"

namespace velnor::testing {
namespace {

class ReaderCommandTest : public LibraryTest {};

TEST_P(RequestTest, SendsItsRequestAndWaitsItsBudget) {
  OpenSerial();
  // A silent reader: the command gives up after exactly its budget.
  EXPECT_EQ(GetParam().call(), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(LastSerialRequest(), GetParam().request);
  EXPECT_EQ(os.serialWrites.size(), 1u) << "exactly one exchange";
  EXPECT_EQ(static_cast<int>(os.Calls("serial queued").size()), GetParam().polls);
}

char versionText[128];
int macNoOut;

INSTANTIATE_TEST_SUITE_P(
    ReaderCommands, RequestTest,
    ::testing::Values(RequestCase{"SetLED", [] { return SetLED(7, 1); }, "10 07 42 02", 20},
                      RequestCase{"SetBell", [] { return SetBell(7, 1); }, "10 07 42 01", 20},
                      RequestCase{"AutoBell", [] { return AutoBell(7, 1); }, "10 07 42 10", 20},
                      RequestCase{"SetAutoRead", [] { return SetAutoRead(7, 1); }, "10 07 42 20", 20},
                      RequestCase{"SetReg", [] { return SetReg(7, 0xC3, 8); }, "10 07 53 c3 08", 30},
                      RequestCase{"ReadVersion", [] { return ReadVersion(7, versionText); }, "10 07 56", 30},
                      RequestCase{"SetNewMacNo", [] { return SetNewMacNo(7, 200); }, "10 07 61 c8", 20},
                      RequestCase{"GetMacNo", [] { return GetMacNo(&macNoOut); }, "10 ff 41", 20},
                      RequestCase{"ResetTCPIP", [] { return ResetTCPIP(7); }, "10 07 54", 30},
                      RequestCase{"MacNo255", [] { return SetLED(255, 0); }, "10 ff 42 00", 20}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST_F(ReaderCommandTest, ReaderCommandArgumentsAreBoundedAndNothingIsSent) {
  OpenSerial();
  char text[128];
  const int results[] = {SetLED(256, 1),      SetBell(-1, 1),      AutoBell(1000, 0),     SetAutoRead(-255, 1),
                         SetReg(256, 0, 0),   SetReg(1, 0, 9),     SetReg(1, 0, -1),      ReadVersion(256, text),
                         SetNewMacNo(256, 1), SetNewMacNo(1, 256), SetNewMacNo(300, 300), SetNewMacNo(1, -1),
                         ResetTCPIP(256),     ResetTCPIP(-1)};
  for (int result : results) EXPECT_EQ(result, VELNOR_ERR_ARGUMENT);
  EXPECT_TRUE(os.serialWrites.empty());
  EXPECT_EQ(CtrlByte, 0) << "a refused control command leaves the control byte alone";
}

TEST_F(ReaderCommandTest, RegisterByteIsNeverRefused) {
  OpenSerial();
  SerialReplies(Frame(1, {0}));
  EXPECT_EQ(SetReg(1, 0xFF, 0), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 53 ff 00");
}

struct ReplyCase {
  const char* name;
  Bytes reply;
  int expected;
};

// Names the case in failure messages.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class StandardReplyTest : public LibraryTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(StandardReplyTest, JudgesTheFirstTwoBytes) {
  OpenSerial();
  SerialReplies(GetParam().reply);
  EXPECT_EQ(SetBell(7, 1), GetParam().expected);
  EXPECT_EQ(SetReg(7, 1, 1), GetParam().expected);
  EXPECT_EQ(SetNewMacNo(7, 8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, StandardReplyTest,
                         ::testing::Values(ReplyCase{"Good", {0x10, 7, 1, 0}, VELNOR_OK},
                                           ReplyCase{"HeaderOnly", {0x10, 7, 0}, VELNOR_OK},
                                           ReplyCase{"NotAFrame", {0x11, 7, 1, 0}, VELNOR_ERR_BAD_REPLY},
                                           ReplyCase{"OtherReader", {0x10, 8, 1, 0}, VELNOR_ERR_BAD_REPLY},
                                           ReplyCase{"TwoBytesIsNoReply", {0x10, 7}, VELNOR_ERR_NO_REPLY}),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST_F(ReaderCommandTest, ControlByteSequences) {
  OpenSerial();
  SerialReplies(Frame(1, {0}));
  EXPECT_EQ(AutoBell(1, 1), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 10");
  EXPECT_EQ(SetAutoRead(1, 1), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 30");
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 22") << "switching by hand ends the automatic bell";
  EXPECT_EQ(SetBell(1, 0), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 22");
  EXPECT_EQ(AutoBell(1, 1), VELNOR_OK);
  EXPECT_EQ(SetBell(1, 1), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 23");
  EXPECT_EQ(SetAutoRead(1, 0), VELNOR_OK);
  EXPECT_EQ(SetLED(1, 0), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 01");
}

TEST_F(ReaderCommandTest, ControlByteIsSharedByAllReaders) {
  OpenSerial();
  os.serialReader = [](const Bytes& request) { return Frame(request[1], {0}); };
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  EXPECT_EQ(SetBell(2, 1), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 02 42 03");
}

TEST_F(ReaderCommandTest, ControlByteKeepsItsNewValueWhenTheReaderFails) {
  OpenSerial();
  EXPECT_EQ(SetBell(1, 1), VELNOR_ERR_NO_REPLY);
  SerialReplies({0x55, 1, 0});
  EXPECT_EQ(AutoBell(1, 1), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(CtrlByte, kCtrlBell | kCtrlAutoBell);
  SerialReplies(Frame(1, {0}));
  EXPECT_EQ(SetLED(1, 0), VELNOR_OK);
  EXPECT_EQ(LastSerialRequest(), "10 01 42 01");
}

struct VersionCase {
  const char* name;
  uint8_t lengthByte;
  size_t textLength;  // bytes copied before the terminator
};

// Names the case in failure messages.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class ReadVersionTest : public LibraryTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ReadVersionTest, CopiesTheSignedLengthAndTerminates) {
  OpenSerial();
  Bytes reply = {0x10, 7, GetParam().lengthByte};
  for (int i = 0; i < 200; ++i) reply.push_back(static_cast<uint8_t>('A' + i % 26));
  reply[5] = 0;  // a zero byte inside the text is copied like any other
  SerialReplies(reply);
  char text[129];
  std::memset(text, 0x7E, sizeof text);
  EXPECT_EQ(ReadVersion(7, text), VELNOR_OK);
  const size_t n = GetParam().textLength;
  EXPECT_EQ(std::memcmp(text, reply.data() + 3, n), 0);
  EXPECT_EQ(text[n], '\0');
  EXPECT_EQ(text[n + 1], 0x7E) << "nothing written past the terminator";
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadVersionTest,
                         ::testing::Values(VersionCase{"Empty", 0, 0}, VersionCase{"One", 1, 1},
                                           VersionCase{"WithZeroInside", 5, 5}, VersionCase{"Longest", 0x7F, 127},
                                           VersionCase{"NegativeIsEmpty", 0x80, 0},
                                           VersionCase{"MinusOneIsEmpty", 0xFF, 0}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(ReaderCommandTest, ReadVersionWritesNothingOnFailure) {
  OpenSerial();
  SerialReplies({0x10, 8, 3, 'a', 'b', 'c'});
  char text[128] = "keep";
  EXPECT_EQ(ReadVersion(7, text), VELNOR_ERR_BAD_REPLY);
  EXPECT_STREQ(text, "keep");
}

TEST_F(ReaderCommandTest, GetMacNoReportsWhoeverAnswers) {
  OpenSerial();
  for (int answer : {0, 42, 255}) {
    SerialReplies(Frame(static_cast<uint8_t>(answer), {0, 0, static_cast<uint8_t>(answer)}));
    int macNo = -1;
    EXPECT_EQ(GetMacNo(&macNo), VELNOR_OK);
    EXPECT_EQ(macNo, answer);
  }
  SerialReplies({0x11, 42, 0});
  int macNo = -1;
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(macNo, -1);
}

TEST_F(ReaderCommandTest, ResetTCPIPAcceptsOnlyTheResetAnswer) {
  OpenSerial();
  const struct {
    Bytes reply;
    int expected;
  } cases[] = {
      {{0x0A, 0xFC, 0xFF, 0x85, 0x00}, VELNOR_OK},
      {{0x0A, 0xFC, 0xFF, 0x85, 0x00, 0x42, 0x42}, VELNOR_OK},
      {{0x0A, 0xFC, 0xFF, 0x85, 0x01}, VELNOR_ERR_BAD_REPLY},
      {{0x10, 0x07, 0x01, 0x00}, VELNOR_ERR_BAD_REPLY},
  };
  for (const auto& c : cases) {
    SerialReplies(c.reply);
    EXPECT_EQ(ResetTCPIP(7), c.expected) << Hex(c.reply);
  }
}

}  // namespace
}  // namespace velnor::testing

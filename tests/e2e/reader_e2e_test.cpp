// Reader commands end to end, the same on every link.
#include <cstring>
#include <functional>

#include "e2e_support.h"
#include "frames.h"
#include "hex_text.h"

namespace velnor::e2e {
namespace {

using support::Bytes;
using support::Frame;
using support::Request;
using support::UsbReply;

using ReaderCommands = ReaderTest;

TEST_P(ReaderCommands, ControlCommandsSetTheReadersControlByte) {
  const int mac = reader.macNo();
  ASSERT_EQ(AutoBell(mac, 1), VELNOR_OK);
  ASSERT_EQ(SetAutoRead(mac, 1), VELNOR_OK);
  EXPECT_EQ(reader.ControlByte() & 0x30, 0x30);
  ASSERT_EQ(SetLED(mac, 1), VELNOR_OK);
  EXPECT_EQ(reader.ControlByte() & 0x32, 0x22) << "the LED by hand ends the automatic bell";
  ASSERT_EQ(SetBell(mac, 1), VELNOR_OK);
  ASSERT_EQ(SetAutoRead(mac, 0), VELNOR_OK);
  ASSERT_EQ(SetLED(mac, 0), VELNOR_OK);
  EXPECT_EQ(reader.ControlByte(), 0x01);
  ASSERT_EQ(SetBell(mac, 0), VELNOR_OK);
  EXPECT_EQ(reader.ControlByte(), 0x00);
}

TEST_P(ReaderCommands, RequestsArriveByteForByte) {
  const int mac = reader.macNo();
  const uint8_t macByte = static_cast<uint8_t>(mac);
  ASSERT_EQ(reader.Control("log", "clear"), "ok");
  ASSERT_EQ(SetReg(mac, 0x7E, 8), VELNOR_OK);
  char version[128];
  ASSERT_EQ(ReadVersion(mac, version), VELNOR_OK);
  const std::vector<std::string> expected = {tools::ToHex(Request(macByte, 'S', {0x7E, 8})),
                                             tools::ToHex(Request(macByte, 'V'))};
  EXPECT_EQ(reader.Requests(), expected);
  EXPECT_EQ(reader.Query("get", "reg 0x7E"), "08");
}

TEST_P(ReaderCommands, ReadVersionReturnsTheReadersText) {
  ASSERT_EQ(reader.Control("set", "version E2E reader 2.5"), "ok");
  char version[128];
  std::memset(version, 'x', sizeof version);
  ASSERT_EQ(ReadVersion(reader.macNo(), version), VELNOR_OK);
  EXPECT_STREQ(version, "E2E reader 2.5");
}

TEST_P(ReaderCommands, SetNewMacNoRenumbersTheReader) {
  ASSERT_EQ(SetNewMacNo(reader.macNo(), 42), VELNOR_OK);
  EXPECT_NE(reader.Query("get", "state").find("mac=42"), std::string::npos);
}

TEST_P(ReaderCommands, GetMacNoFindsTheReader) {
  ASSERT_EQ(reader.Control("set", "mac 77"), "ok");
  int macNo = -1;
  ASSERT_EQ(GetMacNo(&macNo), VELNOR_OK);
  EXPECT_EQ(macNo, 77);
}

TEST_P(ReaderCommands, ResetTCPIPSucceedsExceptOverUsb) {
  // Over USB the exchange turns every reply into a 0x10 frame, which is never
  // the reset answer.
  EXPECT_EQ(ResetTCPIP(reader.macNo()), reader.link() == Link::kUsb ? VELNOR_ERR_BAD_REPLY : VELNOR_OK);
}

TEST_P(ReaderCommands, FaultyRepliesGiveTheirCodes) {
  const int mac = reader.macNo();
  // A silent reader is "no reply" where the budget counts, a failed exchange
  // on the network.
  const int silence = reader.link() == Link::kNetwork ? VELNOR_ERR_BAD_REPLY : VELNOR_ERR_NO_REPLY;
  const bool usb = reader.link() == Link::kUsb;
  const struct {
    const char* fault;
    int expected;
  } cases[] = {
      {"silence", silence},
      // Over USB the exchange itself writes the request's machine number into
      // the reply, so a reply from another reader cannot be told apart.
      {"wrong-mac", usb ? VELNOR_OK : VELNOR_ERR_BAD_REPLY},
      {"malformed", VELNOR_ERR_BAD_REPLY},
      // Two bytes count as no reply; over USB they are a count byte and one
      // byte more, an incomplete reply.
      {"short", usb ? VELNOR_ERR_BAD_REPLY : VELNOR_ERR_NO_REPLY},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(reader.Control("fault", c.fault), "ok");
    // SetBell's budget: 20 polls.
    EXPECT_EQ(ExpectWithinBound(
                  reader.link(), 20, [&] { return SetBell(mac, 1); }, c.fault),
              c.expected)
        << c.fault;
    EXPECT_EQ(SetBell(mac, 1), VELNOR_OK) << "usable again after " << c.fault;
  }
}

TEST_P(ReaderCommands, RepliesThatNeverArrivedWholeFail) {
  const int mac = reader.macNo();
  const uint8_t macByte = static_cast<uint8_t>(mac);
  // The USB stand-in sends raw bytes as they are, so there they are given in
  // the USB form: the count of the bytes that follow first.
  const bool usb = reader.link() == Link::kUsb;
  // The reset answer's first `n` bytes (over USB, after the count of all five).
  const auto resetAnswerCut = [usb](size_t n) {
    const Bytes cut(support::kResetAnswer.begin(), support::kResetAnswer.begin() + static_cast<std::ptrdiff_t>(n));
    return tools::ToHex(usb ? support::Joined({static_cast<uint8_t>(support::kResetAnswer.size())}, cut) : cut);
  };
  const Bytes sevenBytesOfABlock = {0x00, 0xAA, 0xBB, 0xCC};  // status and three of the block's four bytes
  int number = -1;
  int status = -1;
  unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  const struct {
    const char* what;
    std::string raw;  // what the reader sends instead of its reply
    int polls;
    std::function<int()> call;
  } cases[] = {
      {"a frame start alone", "10", 20, [&] { return GetMacNo(&number); }},
      {"a reset answer of four bytes", resetAnswerCut(4), 30, [&] { return ResetTCPIP(mac); }},
      {"a reset answer of three bytes", resetAnswerCut(3), 30, [&] { return ResetTCPIP(mac); }},
      {"a block of length 4 in seven bytes",
       tools::ToHex(usb ? UsbReply(sevenBytesOfABlock) : Frame(macByte, sevenBytesOfABlock)), 40,
       [&] { return ReadBlock(mac, 3, &status, data); }},
  };
  int latePolls = 0;  // each case follows one whose reply never came whole
  for (const auto& c : cases) {
    ASSERT_EQ(reader.Control("fault", "raw " + c.raw), "ok") << c.what;
    EXPECT_EQ(ExpectWithinBound(reader.link(), c.polls, c.call, c.what, latePolls), VELNOR_ERR_BAD_REPLY) << c.what;
    latePolls = c.polls;
  }
  EXPECT_EQ(number, -1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(tools::ToHex(data, 4), "CCCCCCCC");

  // With all eight bytes, length 4 reads as ever. (Over USB the count makes
  // the length byte, so length 4 never comes with eight bytes there.)
  if (!usb) {
    ASSERT_EQ(reader.Control("fault", "raw " + tools::ToHex(Frame(macByte, 4, {0x01, 0xAA, 0xBB, 0xCC, 0xDD}))), "ok");
    EXPECT_EQ(ReadBlock(mac, 3, &status, data), VELNOR_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tools::ToHex(data, 4), "AABBCCDD");
  }
}

TEST_P(ReaderCommands, StopCommEndsEveryCommand) {
  StopComm();
  int macNo = -1;
  EXPECT_EQ(SetLED(reader.macNo(), 1), VELNOR_ERR_NOT_READY);
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_ERR_NOT_READY);
  EXPECT_EQ(macNo, -1);
}

INSTANTIATE_TEST_SUITE_P(Links, ReaderCommands, ::testing::Values(Link::kSerial, Link::kNetwork, Link::kUsb),
                         [](const ::testing::TestParamInfo<Link>& info) { return LinkName(info.param); });

}  // namespace
}  // namespace velnor::e2e

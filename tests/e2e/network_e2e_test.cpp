// The network route end to end: routes with and without an open link,
// replies in pieces, and readers that do not answer.
#include <cstring>

#include "e2e_support.h"
#include "frames.h"
#include "hex_text.h"

namespace velnor::e2e {
namespace {

using support::Bytes;
using support::Frame;

class NetworkRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    for (const Reader* r : {&first, &second, &serial}) ASSERT_EQ(r->Control("reset"), "ok");
  }
  void TearDown() override {
    StopComm();
    InitIPList();
  }
  int AddRoute(const Reader& r) { return AddIPList(r.macNo(), r.endpoint().c_str()); }

  Reader first{Link::kNetwork, 0};
  Reader second{Link::kNetwork, 1};
  Reader serial{Link::kSerial};
};

TEST_F(NetworkRoute, RoutedCommandsNeedNoOpenLink) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  ASSERT_EQ(AddRoute(second), VELNOR_OK);
  char version[128];
  ASSERT_EQ(first.Control("set", "version first"), "ok");
  ASSERT_EQ(second.Control("set", "version second"), "ok");
  ASSERT_EQ(ReadVersion(second.macNo(), version), VELNOR_OK);
  EXPECT_STREQ(version, "second");
  ASSERT_EQ(ReadVersion(first.macNo(), version), VELNOR_OK);
  EXPECT_STREQ(version, "first");
  // Any other machine number finds no link, at once.
  const double start = Seconds();
  EXPECT_EQ(ReadVersion(1, version), VELNOR_ERR_NO_REPLY);
  EXPECT_LT(Seconds() - start, 0.5);
}

TEST_F(NetworkRoute, RoutedAndUnroutedNumbersWhileSerialIsOpen) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ASSERT_EQ(SetLED(first.macNo(), 1), VELNOR_OK);
  ASSERT_EQ(SetLED(serial.macNo(), 1), VELNOR_OK);
  EXPECT_EQ(first.Requests(), std::vector<std::string>{"10144202"});
  EXPECT_EQ(serial.Requests(), std::vector<std::string>{"10014202"});
}

TEST_F(NetworkRoute, ReplyInPiecesIsGatheredWhole) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  ASSERT_EQ(first.Control("block", "0 9 0A0B0C0D"), "ok");
  ASSERT_EQ(first.Control("fault", "split 4 150"), "ok");
  int status = -1;
  unsigned char data[4] = {};
  EXPECT_EQ(ReadBlock(first.macNo(), 9, &status, data), VELNOR_OK);
  EXPECT_EQ(status, 0);
  const unsigned char expected[4] = {0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(std::memcmp(data, expected, 4), 0);
}

TEST_F(NetworkRoute, ReadersThatDoNotAnswerGiveThreeWithinAboutASecond) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  // Nothing listens on this address: the connection is refused.
  ASSERT_EQ(AddIPList(99, RefusingAddress().c_str()), VELNOR_OK);
  const struct {
    const char* fault;  // nullptr: the unreachable reader
  } cases[] = {{"silence"}, {"refuse"}, {"close"}, {"no-read"}, {"reset"}, {nullptr}};
  for (const auto& c : cases) {
    if (c.fault != nullptr) {
      ASSERT_EQ(first.Control("fault", c.fault), "ok");
    }
    const char* what = c.fault ? c.fault : "unreachable";
    EXPECT_EQ(ExpectWithinBound(
                  Link::kNetwork, 20, [&] { return SetBell(c.fault ? first.macNo() : 99, 1); }, what),
              VELNOR_ERR_BAD_REPLY)
        << what;
  }
  EXPECT_EQ(SetBell(first.macNo(), 1), VELNOR_OK) << "the reader is usable again";
}

TEST_F(NetworkRoute, RefusedConnectionFailsAtOnce) {
  // Nothing listens on this address: every connection is refused. A run
  // tries its block 11 times; waiting out the connection limit each time
  // would take 11 seconds.
  ASSERT_EQ(AddIPList(99, RefusingAddress().c_str()), VELNOR_OK);
  unsigned char data[4];
  const double start = Seconds();
  EXPECT_EQ(ReadManyBlock(99, 0, 1, data), VELNOR_ERR_BAD_REPLY);
  EXPECT_LT(Seconds() - start, 5.5);
}

TEST_F(NetworkRoute, CutReplyIsAFailureNotAZeroBlock) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  // A block reply that announces five data bytes and brings one.
  const Bytes cut = Frame(static_cast<uint8_t>(first.macNo()), 5, {0x00});
  ASSERT_EQ(first.Control("fault", "raw " + tools::ToHex(cut)), "ok");
  int status = -1;
  unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(ExpectWithinBound(Link::kNetwork, 40, [&] { return ReadBlock(first.macNo(), 1, &status, data); }),
            VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(data[0], 0xCC);
}

TEST_F(NetworkRoute, ReadinessFollowsTheRouteBit) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  ASSERT_EQ(SetLED(first.macNo(), 1), VELNOR_OK);
  // InitIPList ends a readiness that only routes gave.
  EXPECT_EQ(InitIPList(), VELNOR_OK);
  EXPECT_EQ(SetLED(first.macNo(), 1), VELNOR_ERR_NOT_READY);
  // StopComm ends it too, while the route stays listed and works again once
  // another route is accepted.
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  StopComm();
  EXPECT_EQ(SetLED(first.macNo(), 1), VELNOR_ERR_NOT_READY);
  ASSERT_EQ(AddRoute(second), VELNOR_OK);
  EXPECT_EQ(SetLED(first.macNo(), 1), VELNOR_OK);
  // With a serial link open, InitIPList leaves the library ready.
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  EXPECT_EQ(InitIPList(), VELNOR_OK);
  EXPECT_EQ(SetLED(serial.macNo(), 1), VELNOR_OK);
  EXPECT_EQ(SetLED(first.macNo(), 1), VELNOR_ERR_NO_REPLY) << "no route any more: over the serial link";
}

TEST_F(NetworkRoute, EveryExchangeIsAConnectionOfItsOwn) {
  ASSERT_EQ(AddRoute(first), VELNOR_OK);
  unsigned char data[4 * 10] = {};
  ASSERT_EQ(ReadManyBlock(first.macNo(), 0, 10, data), VELNOR_OK);
  EXPECT_EQ(first.Requests().size(), 10u);
}

}  // namespace
}  // namespace velnor::e2e

// Opening and closing links, the readiness word, and which link carries each
// request.
#include <functional>

#include "library_fixture.h"
#include "link/serial_link.h"

namespace velnor::testing {
namespace {

class LinkStateTest : public LibraryTest {};

TEST_F(LinkStateTest, EveryCommandIsRefusedBeforeAnyLinkOrRoute) {
  int value = -7;
  int count = -7;
  char text[128] = "untouched";
  unsigned char bytes[64] = {0x5A};
  const int results[] = {SetLED(1, 1), SetBell(1, 1), AutoBell(1, 1), SetAutoRead(1, 1), SetReg(1, 0, 0),
                         ReadVersion(1, text), SetNewMacNo(1, 2), GetMacNo(&value), ResetTCPIP(1),
                         ReadUID(1, &count, bytes), ReadBlock(1, 0, &value, bytes), WriteBlock(1, 0, bytes),
                         LockBlock(1, 0), ReadManyBlock(1, 0, 2, bytes), WriteManyBlock(1, 0, 2, bytes),
                         // Arguments are not even looked at.
                         SetLED(300, 1), ReadBlock(300, 300, &value, bytes)};
  for (int result : results) EXPECT_EQ(result, VELNOR_ERR_NOT_READY);
  EXPECT_TRUE(os.log.empty()) << "nothing may reach a port";
  EXPECT_EQ(CtrlByte, 0);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(count, -7);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(SendBuf[0], 0);
}

TEST_F(LinkStateTest, OpenCommStoresExactlyOneAndClearsTheRouteBit) {
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  EXPECT_EQ(CommFlags, kRoutesAdded);
  EXPECT_EQ(OpenComm(3), VELNOR_OK);
  EXPECT_EQ(CommFlags, 1u);
  EXPECT_EQ(UsbMode, 0u);
}

TEST_F(LinkStateTest, OpenCommClosesTheOpenLinkFirst) {
  OpenSerial();
  EXPECT_EQ(OpenComm(5), VELNOR_OK);
  ASSERT_GE(os.log.size(), 2u);
  EXPECT_EQ(os.log[0], "serial close");
  EXPECT_EQ(os.log[1], "serial open COM5");
}

TEST_F(LinkStateTest, FailedReopenLeavesNoLinkAndRoutesDoNotMakeItReady) {
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  OpenSerial();
  os.serialOpenFails = true;
  EXPECT_EQ(OpenComm(5), VELNOR_ERR_ARGUMENT);
  EXPECT_FALSE(os.serialOpen);
  EXPECT_EQ(CommFlags, 0u);
  EXPECT_EQ(SetLED(9, 1), VELNOR_ERR_NOT_READY) << "routed numbers are refused too";
  // Another accepted route makes the library ready again.
  ASSERT_EQ(AddIPList(10, "127.0.0.3"), VELNOR_OK);
  EXPECT_NE(CommFlags, 0u);
}

TEST_F(LinkStateTest, StopCommClosesOnceAndKeepsRoutesAndControlByte) {
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  OpenSerial();
  SerialReplies(Frame(1, {0}));
  ASSERT_EQ(SetLED(1, 1), VELNOR_OK);
  os.log.clear();
  StopComm();
  StopComm();
  EXPECT_EQ(os.Calls("serial close").size(), 1u);
  EXPECT_EQ(CommFlags, 0u);
  EXPECT_EQ(UsbMode, 0u);
  EXPECT_EQ(CtrlByte, kCtrlLED);
  // The route is still listed: it works again once a route is accepted.
  EXPECT_EQ(SetLED(9, 1), VELNOR_ERR_NOT_READY);
  ASSERT_EQ(AddIPList(20, "127.0.0.3"), VELNOR_OK);
  os.networkReader = [](const Bytes& request) { return Frame(request[1], {0}); };
  EXPECT_EQ(SetLED(9, 1), VELNOR_OK);
  ASSERT_EQ(os.connectedTo.size(), 1u);
  EXPECT_EQ(os.connectedTo[0], "127.0.0.2:5010");
}

TEST_F(LinkStateTest, OpenLinkHoldsThePollClockUntilStopComm) {
  const struct {
    const char* name;
    std::function<int()> open;
    bool held;
  } cases[] = {
      {"Serial", [] { return OpenComm(3); }, true},
      {"Usb", [] { return OpenComm(1000); }, true},
      {"FailedOpen",
       [this] {
         os.serialOpenFails = true;
         return OpenComm(4);
       },
       false},
      {"RoutesOnly", [] { return AddIPList(9, "127.0.0.2"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    EXPECT_EQ(os.pollClockHeld, c.held);
    StopComm();
    EXPECT_FALSE(os.pollClockHeld);
    os.serialOpenFails = false;
  }
}

TEST_F(LinkStateTest, InitIPListKeepsAnOpenLinkReady) {
  OpenSerial();
  EXPECT_EQ(InitIPList(), VELNOR_OK);
  EXPECT_EQ(CommFlags, 1u);
}

TEST_F(LinkStateTest, InitIPListEndsReadinessThatOnlyRoutesGave) {
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  EXPECT_EQ(InitIPList(), VELNOR_OK);
  EXPECT_EQ(CommFlags, 0u);
  EXPECT_EQ(SetLED(9, 1), VELNOR_ERR_NOT_READY);
}

// Which link ExchangeFrame picks.
TEST_F(LinkStateTest, RoutedNumberGoesOverTheNetworkWhileSerialIsOpen) {
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  OpenSerial();
  os.networkReader = [](const Bytes& request) { return Frame(request[1], {0}); };
  SerialReplies(Frame(1, {0}));
  EXPECT_EQ(SetLED(9, 1), VELNOR_OK);
  EXPECT_TRUE(os.serialWrites.empty());
  ASSERT_EQ(os.networkSends.size(), 1u);
  EXPECT_EQ(Hex(os.networkSends[0]), "10 09 42 02");
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  EXPECT_EQ(os.serialWrites.size(), 1u);
  EXPECT_EQ(os.networkSends.size(), 1u);
}

TEST_F(LinkStateTest, UnroutedNumberWithOnlyRoutesGetsNoReplyAtOnce) {
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  os.log.clear();
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NO_REPLY);
  EXPECT_TRUE(os.log.empty()) << "no port and no socket is touched";
  EXPECT_EQ(SendBuf[1], 1) << "the request was written";
}

TEST_F(LinkStateTest, ExchangeClearsTheReplyBufferFirst) {
  OpenSerial();
  std::memset(RecvBuf, 0xEE, sizeof RecvBuf);
  int status = 0;
  unsigned char data[4];
  EXPECT_EQ(ReadBlock(1, 0, &status, data), VELNOR_ERR_NO_REPLY);
  for (uint8_t byte : RecvBuf) ASSERT_EQ(byte, 0);
}

}  // namespace
}  // namespace velnor::testing

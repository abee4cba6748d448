// The USB link end to end through the stand-in vendor library.
#include <cstdlib>
#include <cstring>

#include "e2e_support.h"

namespace velnor::e2e {
namespace {

class UsbLink : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    ASSERT_EQ(StandIn("reset usb"), "ok");
    ASSERT_EQ(OpenComm(1000), VELNOR_OK);
    ASSERT_EQ(StandIn("usb log clear"), "ok");
  }
  void TearDown() override { StopComm(); }

  // The vendor calls since the log was cleared.
  std::string Calls() { return StandIn("usb log"); }
};

TEST_F(UsbLink, ExchangeDrivesTheVendorLibraryInOrder) {
  char version[128];
  ASSERT_EQ(ReadVersion(1, version), VELNOR_OK);
  const std::string calls = Calls();
  const char* expectedInOrder[] = {"SI_GetNumDevices",
                                   "SI_GetProductString 0 0",
                                   "SI_Open 0",
                                   "SI_SetTimeouts 1000 1000",
                                   "SI_SetTimeouts 200 0",
                                   "SI_CheckRXQueue",
                                   "SI_SetTimeouts 0 200",
                                   "SI_Write 01 56",
                                   "SI_SetTimeouts 200 0",
                                   "SI_CheckRXQueue",
                                   "SI_Read"};
  size_t at = 0;
  for (const char* call : expectedInOrder) {
    const size_t found = calls.find(call, at);
    ASSERT_NE(found, std::string::npos) << call << " in " << calls;
    at = found + 1;
  }
  EXPECT_EQ(StandIn("usb timeouts"), "ok 200 0");
}

TEST_F(UsbLink, DeviceBehaviourAndResults) {
  const struct {
    const char* script;
    int expected;
  } cases[] = {
      {"usb pieces 2", VELNOR_OK},
      {"usb pieces 3", VELNOR_ERR_BAD_REPLY},
      {"usb extra 2", VELNOR_ERR_BAD_REPLY},
      {"usb count-byte 0x80", VELNOR_ERR_BAD_REPLY},
      {"usb stale 6", VELNOR_OK},
      {"usb silence", VELNOR_ERR_NO_REPLY},
      {"usb zero", VELNOR_ERR_NO_REPLY},
      {"usb open-fails", VELNOR_OK},
      {"usb status SI_GetProductString 3", VELNOR_ERR_BAD_REPLY},
      {"usb status SI_Write 3", VELNOR_ERR_BAD_REPLY},
      {"usb overreport 5000", VELNOR_ERR_BAD_REPLY},
  };
  int status = 0;
  unsigned char data[4];
  for (const auto& c : cases) {
    ASSERT_EQ(StandIn(c.script).rfind("ok", 0), 0u) << c.script;
    // ReadBlock's budget: 40 polls.
    const int result = ExpectWithinBound(
        Link::kUsb, 40, [&] { return ReadBlock(1, 2, &status, data); }, c.script);
    EXPECT_EQ(result, c.expected) << c.script;
    EXPECT_EQ(ReadBlock(1, 2, &status, data), VELNOR_OK) << "usable again after " << c.script;
  }
}

TEST_F(UsbLink, DeviceThatNeverStopsSendingFailsWithinTheBudget) {
  // A reader left in automatic reading streams its reports: two bytes per
  // read of a millisecond. None of them is the reply, and draining them may
  // not take longer than the command's own budget.
  ASSERT_EQ(StandIn("usb stream 2 1"), "ok");
  const int result = ExpectWithinBound(
      Link::kUsb, 20, [] { return SetLED(1, 1); }, "SetLED against a stream");
  EXPECT_EQ(result, VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(StandIn("log usb"), "ok 0") << "no request goes out behind the stream";
  ASSERT_EQ(StandIn("reset usb"), "ok");
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
}

TEST_F(UsbLink, StopCommClosesAndUnloadsAndOpenCommStartsAgain) {
  StopComm();
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NOT_READY);
  EXPECT_NE(Calls().find("SI_Close"), std::string::npos);
  ASSERT_EQ(OpenComm(5000), VELNOR_OK);
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
}

// Run separately, where no vendor library can be found beside the library or
// the program (VELNOR_E2E_NO_VENDOR=1), even one in the current directory.
TEST(NoVendorLibrary, OpenCommWithUsbGivesOne) {
  if (std::getenv("VELNOR_E2E_NO_VENDOR") == nullptr) GTEST_SKIP() << "needs a run without the vendor library";
  StopComm();
  EXPECT_EQ(OpenComm(1000), VELNOR_ERR_ARGUMENT);
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NOT_READY);
}

}  // namespace
}  // namespace velnor::e2e

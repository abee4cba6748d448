// The USB link on a fake vendor library: call sequences, reshaping both
// ways, the one-or-two-read reply rule, and bounded reads.
#include "link/usb_link.h"

#include "library_fixture.h"

namespace velnor::testing {
namespace {

class UsbTest : public LibraryTest {
 protected:
  void OpenUsb() {
    ASSERT_EQ(OpenComm(1000), VELNOR_OK);
    os.log.clear();
  }

  // The device answers every request with `reply` (USB form).
  void DeviceReplies(const Bytes& reply) {
    os.usbReader = [reply](const Bytes&) { return reply; };
  }

  // Vendor calls of the last exchange.
  std::vector<std::string> UsbCalls() const { return os.Calls("SI_"); }
};

// The vendor library loaded and every function looked up, once, by OpenComm.
const std::vector<std::string> kLoadCalls = {
    "usb load",           "usb lookup SI_GetNumDevices", "usb lookup SI_GetProductString",
    "usb lookup SI_Open", "usb lookup SI_SetTimeouts",   "usb lookup SI_CheckRXQueue",
    "usb lookup SI_Read", "usb lookup SI_Write",         "usb lookup SI_Close"};

// The device-open sequence: at OpenComm, and again before every exchange.
const std::vector<std::string> kDeviceOpenCalls = {"SI_GetNumDevices", "SI_GetProductString 0 0", "SI_Open 0",
                                                   "SI_SetTimeouts 1000 1000"};

TEST_F(UsbTest, OpenCallsTheDeviceOpenSequence) {
  EXPECT_EQ(OpenComm(1000), VELNOR_OK);
  std::vector<std::string> expected = kLoadCalls;
  expected.insert(expected.end(), kDeviceOpenCalls.begin(), kDeviceOpenCalls.end());
  EXPECT_EQ(os.log, expected);
  EXPECT_EQ(UsbMode, 1u);
  EXPECT_EQ(CommFlags, 1u);
}

// OpenComm loads the library before it takes the call lock and frees the
// one it closed after giving the lock back (the fake OS holds it to that);
// the device still sees the close before the new open.
TEST_F(UsbTest, OpenCommWhileOpenClosesTheDeviceBeforeOpeningIt) {
  OpenUsb();
  EXPECT_EQ(OpenComm(1000), VELNOR_OK);
  std::vector<std::string> expected = kLoadCalls;
  expected.push_back("SI_Close h100");
  expected.insert(expected.end(), kDeviceOpenCalls.begin(), kDeviceOpenCalls.end());
  expected.push_back("usb free");
  EXPECT_EQ(os.log, expected);
  EXPECT_EQ(UsbMode, 1u);
  EXPECT_EQ(os.libraryLoads - os.libraryFrees, 1) << "loaded once, by the link open now";
}

TEST_F(UsbTest, AnyPortFromOneThousandUpOpensUsb) {
  EXPECT_EQ(OpenComm(5000), VELNOR_OK);
  EXPECT_EQ(UsbMode, 1u);
  EXPECT_TRUE(os.Calls("serial").empty());
}

TEST_F(UsbTest, OpenFailuresUnloadTheLibrary) {
  for (const char* failing : {"SI_GetNumDevices", "SI_GetProductString", "SI_Open", "SI_SetTimeouts"}) {
    SCOPED_TRACE(failing);
    os.log.clear();
    os.usbStatus = {{failing, 3}};
    const int loads = os.libraryLoads;
    EXPECT_EQ(OpenComm(1000), VELNOR_ERR_ARGUMENT);
    EXPECT_EQ(os.libraryLoads, loads + 1);
    EXPECT_EQ(os.libraryFrees, os.libraryLoads);
    EXPECT_EQ(UsbMode, 0u);
    EXPECT_EQ(CommFlags, 0u);
    EXPECT_EQ(os.log.back(), "usb free");
  }
  // A device left open by a failed time-out setting is closed first.
  EXPECT_EQ(os.Calls("SI_Close").size(), 1u);
}

TEST_F(UsbTest, MissingVendorLibraryGivesOne) {
  os.vendorMissing = true;
  EXPECT_EQ(OpenComm(1000), VELNOR_ERR_ARGUMENT);
  EXPECT_EQ(UsbMode, 0u);
  EXPECT_EQ(os.log, std::vector<std::string>{"usb load"});
}

TEST_F(UsbTest, MissingFunctionFailsLikeAFailedCall) {
  os.missingFunctions = {"SI_Open"};
  EXPECT_EQ(OpenComm(1000), VELNOR_ERR_ARGUMENT);
  EXPECT_TRUE(os.Calls("SI_SetTimeouts").empty());
  EXPECT_EQ(os.libraryFrees, 1);

  os.missingFunctions = {"SI_Read", "SI_Close"};
  OpenUsb();
  DeviceReplies(UsbReply({0}));
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(UsbMode, 1u) << "the link stays open";

  StopComm();
  EXPECT_EQ(os.libraryFrees, 2);
}

TEST_F(UsbTest, ExchangeCallSequenceAndReshaping) {
  OpenUsb();
  DeviceReplies(UsbReply({'V', '1'}));
  char text[128];
  EXPECT_EQ(ReadVersion(7, text), VELNOR_OK);
  EXPECT_STREQ(text, "V1");
  const std::vector<std::string> exchangeCalls = {
      "SI_SetTimeouts 200 0", "SI_CheckRXQueue h101", "SI_SetTimeouts 0 200", "SI_Write h101 01 56",
      "SI_SetTimeouts 200 0", "SI_CheckRXQueue h101", "SI_Read h101 4"};
  std::vector<std::string> expected = kDeviceOpenCalls;  // again, before every exchange
  expected.insert(expected.end(), exchangeCalls.begin(), exchangeCalls.end());
  EXPECT_EQ(UsbCalls(), expected);
  EXPECT_TRUE(os.Calls("usb").empty()) << "nothing loaded or looked up by an exchange";
  // Beyond the reply, RecvBuf keeps what the product text left there.
  EXPECT_EQ(Hex(RecvBuf, 5), "10 07 02 56 31");
  EXPECT_EQ(SendBuf[0], 7);
  EXPECT_EQ(SendBuf[1], 7) << "the machine number is back for the reply test";
}

TEST_F(UsbTest, LongestRequestGoesOutWithoutHeaderAndNumber) {
  OpenUsb();
  DeviceReplies(UsbReply({0x44, 0, 0, 0}));
  const unsigned char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(WriteBlock(9, 200, data), VELNOR_OK);
  ASSERT_EQ(os.usbWrites.size(), 1u);
  EXPECT_EQ(Hex(os.usbWrites[0]), "06 57 c8 01 02 03 04");
}

TEST_F(UsbTest, ReplyResultsAndFrames) {
  OpenUsb();
  const struct {
    const char* name;
    std::deque<Bytes> arrivals;  // per SI_CheckRXQueue after the write
    int expected;                // USBExchange result
    const char* recv;            // RecvBuf bytes 0..3 on completion
  } cases[] = {
      {"OneRead", {UsbReply({1, 2})}, 5, "10 07 02 01"},
      {"CountOnlyOne", {{0x01, 0xEE}}, 3, "10 07 00"},
      {"TwoPieces", {{0x03, 0xEE}, {1, 2}}, 5, "10 07 02 01"},
      {"ThreePiecesFail", {{0x04, 0xEE}, {1}, {2, 3}}, 1, nullptr},
      {"SurplusFails", {{0x02, 0xEE, 1, 99}}, 1, nullptr},
      {"NegativeCountFails", {{0x80, 0xEE, 1}}, 1, nullptr},
      {"ZeroCountIsNoReply", {{0x00}}, 2, "10 07 ff"},
      {"LateFirstPieceStillCounts", {{}, {}, UsbReply({5})}, 4, "10 07 01 05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&FrameBuf, 0, sizeof FrameBuf);
    const int length = PutRequest(Request(7, 'V'));
    // One empty check for the drain, then the scripted arrivals.
    os.usbArrivals = c.arrivals;
    os.usbArrivals.push_front({});
    os.usbQueue.clear();
    EXPECT_EQ(USBExchange(length, 20), c.expected);
    if (c.recv != nullptr) {
      EXPECT_EQ(Hex(RecvBuf, std::strlen(c.recv) / 3 + 1), c.recv);
    }
  }
}

TEST_F(UsbTest, NothingWithinTheBudgetGivesTwo) {
  OpenUsb();
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(os.Calls("sleep").size(), 20u);
  os.log.clear();
  EXPECT_EQ(USBExchange(PutRequest(Request(1, 'V')), 0), 2) << "a zero budget still writes";
  EXPECT_EQ(os.Calls("SI_Write").size(), 1u);
  EXPECT_TRUE(os.Calls("sleep").empty());
}

TEST_F(UsbTest, StaleBytesAreDrainedBeforeTheRequest) {
  OpenUsb();
  os.usbQueue = {0x03, 0xEE, 9, 9};  // a late reply to something earlier
  DeviceReplies(UsbReply({0}));
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  const auto reads = os.Calls("SI_Read");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0], "SI_Read h101 4");
  EXPECT_EQ(reads[1], "SI_Read h101 3");
}

TEST_F(UsbTest, GetMacNoTakesTheNumberFromTheThirdDataByte) {
  OpenUsb();
  DeviceReplies(UsbReply({0, 0, 42}));
  int macNo = -1;
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_OK);
  EXPECT_EQ(macNo, 42);
  ASSERT_EQ(os.usbWrites.size(), 1u);
  EXPECT_EQ(Hex(os.usbWrites[0]), "01 41");
}

TEST_F(UsbTest, OtherLettersAlwaysCarryTheRequestsNumber) {
  OpenUsb();
  DeviceReplies(UsbReply({0, 1, 2, 3, 4}));
  int status = -1;
  unsigned char data[4];
  EXPECT_EQ(ReadBlock(123, 4, &status, data), VELNOR_OK);
  EXPECT_EQ(Hex(data, 4), "01 02 03 04");
}

TEST_F(UsbTest, ResetTCPIPNeverSucceedsOverUsb) {
  OpenUsb();
  DeviceReplies({0x05, 0x0A, 0xFC, 0xFF, 0x85, 0x00});
  EXPECT_EQ(ResetTCPIP(1), VELNOR_ERR_BAD_REPLY);
}

TEST_F(UsbTest, FailedReopenOfTheDeviceKeepsTheEarlierHandle) {
  OpenUsb();
  os.usbStatus = {{"SI_Open", 4}};
  DeviceReplies(UsbReply({0}));
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  EXPECT_EQ(os.Calls("SI_Write").at(0), "SI_Write h100 02 42 02");
  EXPECT_TRUE(os.Calls("SI_Close").empty()) << "the earlier handle is not closed";
}

TEST_F(UsbTest, StepFailuresGiveOneAndTheNextExchangeStartsOver) {
  const struct {
    const char* function;
    int failingCall;  // which call of the exchange fails (1-based)
  } cases[] = {{"SI_GetNumDevices", 1}, {"SI_GetProductString", 1}, {"SI_SetTimeouts", 1}, {"SI_SetTimeouts", 2},
               {"SI_SetTimeouts", 3},   {"SI_SetTimeouts", 4},      {"SI_Write", 1},       {"SI_Read", 1}};
  OpenUsb();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.failingCall));
    os.log.clear();
    os.usbQueue.clear();
    os.usbStatusScript.clear();
    std::deque<int> script(static_cast<size_t>(c.failingCall - 1), 0);
    script.push_back(9);
    os.usbStatusScript[c.function] = script;
    DeviceReplies(UsbReply({0}));
    EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
    EXPECT_EQ(UsbMode, 1u);
    EXPECT_EQ(os.log.back().rfind(c.function, 0), 0u) << "no vendor call after the failure";
    os.log.clear();
    EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  }
}

TEST_F(UsbTest, ReadsAreBoundedToTheRoomInTheBuffer) {
  OpenUsb();
  // The device claims more than the reply buffer can take.
  os.usbReportedWaiting = 280;
  os.usbQueue = {0x01, 0xEE};
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
  for (const std::string& read : os.Calls("SI_Read")) {
    EXPECT_LE(std::stoi(read.substr(read.rfind(' ') + 1)), 279) << read;
  }

  // 279 bytes fit exactly.
  os.usbReportedWaiting = -1;
  Bytes longest(279, 0);
  longest[0] = 0x7F;  // count 127 cannot complete 279 bytes: surplus
  os.usbQueue.clear();
  os.usbArrivals = {{}, longest};
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
  const std::string lastRead = os.Calls("SI_Read").back();
  EXPECT_EQ(lastRead.substr(lastRead.size() - 4), " 279");

  // The second read gets only the room the first one left.
  os.log.clear();
  Bytes first(200, 0);
  first[0] = 0x7F;
  os.usbArrivals = {{}, first, Bytes(80, 1)};
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(os.Calls("SI_Read").size(), 1u) << "80 more bytes do not fit after 200";
}

TEST_F(UsbTest, MoreWaitingThanFitsIsDrainedInPiecesAndTheLinkStaysUsable) {
  OpenUsb();
  // A reader that talked on its own: 700 bytes wait before the request.
  os.usbQueue = Bytes(700, 0x33);
  DeviceReplies(UsbReply({0}));
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  const auto reads = os.Calls("SI_Read");
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0], "SI_Read h101 279");
  EXPECT_EQ(reads[1], "SI_Read h101 279");
  EXPECT_EQ(reads[2], "SI_Read h101 142");
}

TEST_F(UsbTest, StaleBytesAreDrainedUntilTheQueueIsEmpty) {
  OpenUsb();
  // Thousands of stale bytes that end like a whole reply; the device then
  // stays silent. None of them may be taken for the reply.
  os.usbQueue = Bytes(4464, 0x33);
  os.usbQueue.insert(os.usbQueue.end(), {0x03, 0xEE, 0x00, 0x00});
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NO_REPLY);
  EXPECT_TRUE(os.usbQueue.empty());
  EXPECT_EQ(os.Calls("SI_Write").size(), 1u);
  for (const std::string& read : os.Calls("SI_Read")) {
    EXPECT_LE(std::stoi(read.substr(read.rfind(' ') + 1)), 279) << read;
  }
}

TEST_F(UsbTest, QueueThatCannotBeEmptiedFailsBeforeTheRequest) {
  // Reads that claim more than they were asked for, so that an honest read
  // and a lying one add up to nothing in a 32-bit total: the bound of the
  // drain would never be reached.
  std::deque<int64_t> wrapping;
  for (int i = 0; i < 4000; ++i) wrapping.insert(wrapping.end(), {-1, 0x100000000LL - 279});
  const struct {
    const char* name;
    Bytes queue;
    int reportedWaiting;
    std::deque<int64_t> readReports;
  } cases[] = {
      // More than a device could plausibly hold: a stream that never ends.
      {"EndlessStream", Bytes(70 * 1024, 0x33), -1, {}},
      // Bytes reported waiting that no read brings.
      {"ReportedButNeverRead", {}, 100, {}},
      {"ReadsClaimMoreThanAsked", Bytes(1024 * 1024, 0x33), 279, wrapping},
  };
  OpenUsb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os.log.clear();
    os.usbQueue = c.queue;
    os.usbReportedWaiting = c.reportedWaiting;
    os.usbReadReports = c.readReports;
    DeviceReplies(UsbReply({0}));
    EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
    EXPECT_TRUE(os.Calls("SI_Write").empty());
    EXPECT_LE(os.Calls("SI_Read").size(), 64u * 1024 / 279 + 2) << "no more than the drain's bound is read";
    EXPECT_EQ(UsbMode, 1u);
  }
}

TEST_F(UsbTest, DrainOfADeviceThatNeverStopsSendingEndsWithinTheBudget) {
  OpenUsb();
  // Two bytes per read of a millisecond: the byte bound alone would hold the
  // call for half a minute.
  os.usbStream = {0x33, 0x33};
  os.usbReadMs = 1;
  DeviceReplies(UsbReply({0}));
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);  // 20 polls: 200 ms
  EXPECT_TRUE(os.Calls("SI_Write").empty()) << "stale bytes are never the reply";
  EXPECT_GE(os.nowMs, 200u) << "the drain may use its whole budget";
  EXPECT_LE(os.nowMs, 201u);
  EXPECT_EQ(UsbMode, 1u);

  // Within the budget, a drain that takes its time still ends in a request.
  os.usbStream.clear();
  os.usbQueue = Bytes(279 * 30, 0x33);
  os.usbReadMs = 6;
  os.log.clear();
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  EXPECT_EQ(os.Calls("SI_Read").size(), 31u);
}

TEST_F(UsbTest, GetMacNoReplyTooShortToCarryTheNumberFails) {
  os.productText = std::string("\x33\x33\x33\x33\x33\x33", 7);
  OpenUsb();
  int macNo = -1;
  for (const Bytes& reply : {Bytes{0x02, 0x99, 0x33}, Bytes{0x03, 0xEE, 0, 0}}) {
    SCOPED_TRACE(Hex(reply));
    DeviceReplies(reply);
    EXPECT_EQ(GetMacNo(&macNo), VELNOR_ERR_BAD_REPLY);
    EXPECT_EQ(macNo, -1);
  }
  // The lone count byte 0 is no reply, as for every command.
  DeviceReplies({0x00});
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_ERR_NO_REPLY);
  DeviceReplies(UsbReply({0, 0, 42}));
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_OK);
  EXPECT_EQ(macNo, 42);
}

// (Without SI_SetTimeouts the link does not even open.)
TEST_F(UsbTest, MissingExchangeFunctionFailsAtOnce) {
  for (const char* missing : {"SI_Write", "SI_CheckRXQueue", "SI_Read"}) {
    SCOPED_TRACE(missing);
    os.missingFunctions = {missing};
    OpenUsb();
    os.sleptMs = 0;
    DeviceReplies(UsbReply({0}));
    EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
    EXPECT_EQ(os.sleptMs, 0) << "no polling without the functions to poll with";
    EXPECT_TRUE(os.Calls("SI_Write").empty());
    EXPECT_EQ(UsbMode, 1u);
    os.missingFunctions.clear();
    StopComm();
  }
}

TEST_F(UsbTest, FailedExchangeNeverPassesForAReply) {
  // A product text that looks like the start of a reply to the request's
  // machine number: only the cleared first byte keeps it from passing.
  os.productText = std::string("\x10\x01\x01", 3);
  OpenUsb();
  os.usbStatusScript["SI_SetTimeouts"] = {0, 9};  // the exchange's first switch fails
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_BAD_REPLY);
  EXPECT_EQ(RecvBuf[0], 0);
}

TEST_F(UsbTest, StopCommClosesTheDeviceAndUnloads) {
  OpenUsb();
  StopComm();
  EXPECT_EQ(os.log, (std::vector<std::string>{"SI_Close h100", "usb free"}));
  EXPECT_EQ(UsbMode, 0u);
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NOT_READY);
  ASSERT_EQ(AddIPList(9, "127.0.0.2"), VELNOR_OK);
  os.log.clear();
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NO_REPLY);
  EXPECT_TRUE(os.Calls("SI_").empty()) << "no exchange reaches the closed USB link";
}

}  // namespace
}  // namespace velnor::testing

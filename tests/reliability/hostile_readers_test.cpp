// Hostile readers end to end: network readers that flood, drip, stream, reset
// or never read, a serial reader whose output never settles, and a vendor
// library that reports more bytes waiting than fit. Each command returns
// within its documented bound with its code, and the next command works.
#include <chrono>
#include <string>
#include <thread>

#include "documented_bounds.h"
#include "reliability_support.h"

namespace velnor::reliability {
namespace {

constexpr const char* kSimVersion = "VELNOR-SIM 1.0";
// The library's polls of the serial count are at least 10 ms apart, so a
// count that never stood still this long cannot have looked settled to it.
constexpr int kSettleMs = 10;

// A command the scenarios issue, by name: `run` calls it for a machine number
// and puts in `output` the version text or the machine number the reply named.
struct Call {
  const char* name;
  int (*run)(int macNo, std::string* output);
};

const Call kSetBell = {"SetBell", [](int macNo, std::string*) { return SetBell(macNo, 1); }};
const Call kReadVersion = {"ReadVersion", [](int macNo, std::string* output) {
                             char text[128] = {};
                             const int result = ReadVersion(macNo, text);
                             *output = text;
                             return result;
                           }};
const Call kGetMacNo = {"GetMacNo", [](int, std::string* output) {
                          int number = -1;
                          const int result = GetMacNo(&number);
                          *output = std::to_string(number);
                          return result;
                        }};
const Call kSetReg = {"SetReg", [](int macNo, std::string*) { return SetReg(macNo, 2, 5); }};
const Call kReadBlock = {"ReadBlock", [](int macNo, std::string*) {
                           int status = 0;
                           unsigned char block[4] = {};
                           return ReadBlock(macNo, 7, &status, block);
                         }};
const Call kReadUID = {"ReadUID", [](int macNo, std::string*) {
                         int count = 0;
                         unsigned char uids[64] = {};
                         return ReadUID(macNo, &count, uids);
                       }};

// Runs `call` for machine number `macNo`, its output unread.
int Issue(const Call& call, int macNo) {
  std::string output;
  return call.run(macNo, &output);
}

struct Scenario {
  const char* fault;  // control line after "fault EP "
  const Call* call;
  int expected;
  const char* output;  // what the reply must have given, or nullptr
};

std::string Describe(const Scenario& s) { return std::string(s.fault) + " / " + s.call->name; }

class HostileNetworkReader : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    ASSERT_EQ(Simulator("reset " + address_), "ok");
    ASSERT_EQ(AddIPList(macNo_, address_.c_str()), VELNOR_OK);
    ASSERT_EQ(AddIPList(255, address_.c_str()), VELNOR_OK);  // GetMacNo asks 255
  }
  void TearDown() override {
    InitIPList();
    Simulator("reset " + address_);
  }

  const std::string address_ = NetworkAddress();
  const int macNo_ = NetworkMacNo();
};

TEST_F(HostileNetworkReader, EachCommandEndsInTimeWithItsCodeAndTheNextWorks) {
  const std::string mac = std::to_string(macNo_);
  // The drips keep hundreds of milliseconds from the one-second receive
  // limit on either side, so a pause of the reader or of the library does
  // not change the outcome.
  const Scenario scenarios[] = {
      // 64 KiB at once: the whole reply comes first, the rest is dropped.
      {"flood 65536", &kReadVersion, VELNOR_OK, kSimVersion},
      // Filler without end after the reply: gathering stops at the whole reply.
      {"stream 5000", &kReadVersion, VELNOR_OK, kSimVersion},
      // One byte every 300 ms: the length byte is in after 600 ms, the whole
      // reply not before 1.5 s (GetMacNo) or 4.8 s, and a reply cut short of
      // its own length fails.
      {"drip 300", &kReadVersion, VELNOR_ERR_BAD_REPLY, nullptr},
      {"drip 300", &kGetMacNo, VELNOR_ERR_BAD_REPLY, nullptr},
      // One byte every 100 ms: six pieces make the whole reply within half
      // the second; the machine number is the second of them.
      {"drip 100", &kGetMacNo, VELNOR_OK, mac.c_str()},
      // No reply at all: 3, not 2, on the network.
      {"reset", &kSetBell, VELNOR_ERR_BAD_REPLY, nullptr},
      {"no-read", &kSetBell, VELNOR_ERR_BAD_REPLY, nullptr},
      {"refuse", &kSetBell, VELNOR_ERR_BAD_REPLY, nullptr},
      {"close", &kSetBell, VELNOR_ERR_BAD_REPLY, nullptr},
  };
  Issue(kSetBell, macNo_);  // the first exchange's one-time costs
  const Resources before = Measure();
  for (const Scenario& s : scenarios) {
    ASSERT_EQ(Simulator("fault " + address_ + " " + s.fault), "ok") << s.fault;
    std::string output;
    // One wait of about a second at most runs to its limit.
    const int result = bounds::ExpectWithinNetworkWaits(
        1, [&] { return s.call->run(macNo_, &output); }, Describe(s));
    EXPECT_EQ(result, s.expected) << Describe(s);
    if (s.output != nullptr) {
      EXPECT_EQ(output, s.output) << Describe(s);
    }
    EXPECT_EQ(SetBell(macNo_, 1), VELNOR_OK) << "usable again after " << Describe(s);
  }
  ExpectNoGrowth(before, "hostile_network_readers");
}

class HostileSerialReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Simulator("reset " + port_), "ok");
    ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  }
  void TearDown() override {
    StopComm();
    Simulator("reset " + port_);
  }

  // The simulator's "output" report: whether its reply is still going out,
  // and the longest time (ms, an upper bound) the count of bytes waiting at
  // the library stood still since the report was last cleared.
  struct Output {
    bool idle = false;
    int stillMs = -1;
  };
  Output ReadOutput() const {
    const std::string reply = Simulator("output " + port_);
    Output out;
    const size_t at = reply.find("still=");
    EXPECT_TRUE(reply.rfind("ok ", 0) == 0 && at != std::string::npos) << reply;
    if (at == std::string::npos) return out;
    out.idle = reply.rfind("ok idle", 0) == 0;
    out.stillMs = std::stoi(reply.substr(at + 6));
    return out;
  }
  // Waits until the reader has sent all it had to send.
  bool WaitUntilQuiet() const {
    for (int i = 0; i < 1000; ++i) {
      if (ReadOutput().idle) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const std::string port_ = SerialReaderName();
};

TEST_F(HostileSerialReader, OutputThatNeverSettlesIsNoReplyWithinEachBudget) {
  // One command for each wait budget.
  const struct {
    const Call& call;
    int polls;
  } cases[] = {{kSetBell, 20}, {kSetReg, 30}, {kReadBlock, 40}, {kReadUID, 50}};
  // The reply, then a byte every 2 ms for 2 s, longer than any budget: the
  // count of waiting bytes grows at every poll. Each new request starts the
  // stream afresh.
  ASSERT_EQ(Simulator("fault " + port_ + " stream 2000 count=4"), "ok");
  int judged = 0;
  // A call after one that got no whole reply first waits up to that one's
  // budget for the rest of it, here the stream that is still going.
  int latePolls = 0;
  for (const auto& c : cases) {
    const int polls = latePolls + c.polls;
    const double cost = bounds::PollsCostS(polls);
    ASSERT_EQ(Simulator("output " + port_ + " clear"), "ok");
    const double start = Seconds();
    const int result = Issue(c.call, kSerialMacNo);
    const double elapsed = Seconds() - start;
    EXPECT_TRUE(bounds::WithinPollBudget(elapsed, polls, cost)) << c.call.name;
    latePolls = result == VELNOR_OK ? 0 : c.polls;
    // A simulator that falls behind by a poll lets the count stand still;
    // then the library may take what is waiting: the reply and filler (0), a
    // cut frame (3) or two bytes (2). Whether that happened is the
    // simulator's to say, not the clock's.
    const Output output = ReadOutput();
    RecordProperty(std::string(c.call.name) + "_ms", static_cast<int>(elapsed * 1000));
    RecordProperty(std::string(c.call.name) + "_still_ms", output.stillMs);
    if (output.stillMs >= 0 && output.stillMs < kSettleMs) {
      ++judged;
      EXPECT_EQ(result, VELNOR_ERR_NO_REPLY)
          << c.call.name << ": the waiting count never stood still for " << output.stillMs << " ms";
    } else {
      EXPECT_TRUE(result == VELNOR_ERR_NO_REPLY || result == VELNOR_OK || result == VELNOR_ERR_BAD_REPLY)
          << c.call.name << " returned " << result << " after the count stood still for " << output.stillMs << " ms";
    }
  }
  RecordProperty("strictly_judged", judged);
  // Once the reader has fallen quiet, the link works again.
  ASSERT_TRUE(WaitUntilQuiet());
  EXPECT_EQ(SetBell(kSerialMacNo, 1), VELNOR_OK);
}

class HostileVendorLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // This keeps the stand-in loaded, so its script outlives StopComm.
    ASSERT_EQ(StandIn("reset usb"), "ok");
    ASSERT_EQ(OpenComm(kUsbPort), VELNOR_OK);
  }
  void TearDown() override {
    StopComm();
    StandIn("reset usb");
  }
};

TEST_F(HostileVendorLibrary, MoreBytesReportedThanFitFailTheExchangeOnly) {
  // Replies are read into RecvBuf from byte 1: 279 bytes fit.
  const struct {
    const char* reported;
    int expected;
  } cases[] = {
      {"279", VELNOR_OK},  // fits; the read brings the real reply
      {"280", VELNOR_ERR_BAD_REPLY},
      {"5000", VELNOR_ERR_BAD_REPLY},
      {"4294967295", VELNOR_ERR_BAD_REPLY},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(StandIn(std::string("usb overreport ") + c.reported), "ok") << c.reported;
    // SetBell's budget is 20 polls; one more may complete a reply.
    const int result = bounds::ExpectWithinPollBudget(
        21, [] { return SetBell(kUsbMacNo, 1); }, c.reported);
    EXPECT_EQ(result, c.expected) << c.reported;
    EXPECT_EQ(SetBell(kUsbMacNo, 1), VELNOR_OK) << "usable again after reporting " << c.reported;
  }
}

TEST_F(HostileVendorLibrary, BytesBeyondTheRoomDoNotLeaveTheLinkFailing) {
  // Bytes that do not fit may fail the exchange that meets them, but they
  // must go: a reader that sent more unasked (automatic reading) or answered
  // too long must not stop every later exchange. 279 bytes fit per read.
  const struct {
    const char* script;
    int exchangesToRecover;  // failures allowed while the bytes are read away
  } cases[] = {
      {"usb stale 300", 2},  // waiting before the request
      {"usb stale 1000", 5},
      {"usb extra 300", 2},  // a reply followed by more than fits
  };
  for (const auto& c : cases) {
    ASSERT_EQ(StandIn(c.script), "ok") << c.script;
    int result = VELNOR_ERR_BAD_REPLY;
    for (int i = 0; i < c.exchangesToRecover && result != VELNOR_OK; ++i) result = SetBell(kUsbMacNo, 1);
    EXPECT_EQ(result, VELNOR_OK) << "the USB link still fails after " << c.exchangesToRecover << " exchanges since "
                                 << c.script;
    ASSERT_EQ(StandIn("reset usb"), "ok");
  }
}

}  // namespace
}  // namespace velnor::reliability

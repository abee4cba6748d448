// Long runs: many network exchanges, many open/close cycles of the serial and
// USB links and many refills of the route list, with no growth in
// descriptors (handles on Windows) or memory. Slow runs (Wine, valgrind) may
// lower the counts with VELNOR_RELIABILITY_EXCHANGES and
// VELNOR_RELIABILITY_CYCLES.
#include <cstring>
#include <string>

#include "reliability_support.h"

namespace velnor::reliability {
namespace {

constexpr int kExchanges = 10000;
constexpr int kCycles = 1000;
// Every so many cycles, an exchange shows that the reopened link works.
constexpr int kExchangeEvery = 100;

int Exchanges() { return RepeatCount("VELNOR_RELIABILITY_EXCHANGES", kExchanges); }
int Cycles() { return RepeatCount("VELNOR_RELIABILITY_CYCLES", kCycles); }

class LongRun : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    // The control connection is opened before anything is measured.
    ASSERT_EQ(Simulator("reset " + NetworkAddress()), "ok");
  }
  void TearDown() override {
    StopComm();
    InitIPList();
  }
};

// One of four commands with replies of different sizes; 0 when the reply
// was the one expected.
int VariedExchange(int macNo, int i) {
  unsigned char block[4] = {static_cast<unsigned char>(i), 1, 2, 3};
  int status = -1;
  char text[128];
  switch (i % 4) {
    case 0:
      return SetBell(macNo, i & 1);
    case 1:
      return WriteBlock(macNo, i % 200, block);
    case 2: {
      const int result = ReadBlock(macNo, (i - 1) % 200, &status, block);
      return result == VELNOR_OK && block[0] != static_cast<unsigned char>(i - 1) ? -1 : result;
    }
    default: {
      const int result = ReadVersion(macNo, text);
      return result == VELNOR_OK && std::strcmp(text, "VELNOR-SIM 1.0") != 0 ? -1 : result;
    }
  }
}

TEST_F(LongRun, NetworkExchangesHoldNothing) {
  const int macNo = NetworkMacNo();
  ASSERT_EQ(AddIPList(macNo, NetworkAddress().c_str()), VELNOR_OK);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(VariedExchange(macNo, i), VELNOR_OK) << "warm-up " << i;
  ASSERT_EQ(Simulator("log " + NetworkAddress() + " clear"), "ok");

  const int exchanges = Exchanges();
  const Resources before = Measure();
  int failures = 0;
  for (int i = 0; i < exchanges; ++i) {
    const int result = VariedExchange(macNo, i);
    if (result != VELNOR_OK && ++failures <= 5) ADD_FAILURE() << "exchange " << i << " gave " << result;
  }
  EXPECT_EQ(failures, 0);
  ExpectNoGrowth(before, "network_exchanges");
  // Each exchange reached the reader: one request per connection.
  EXPECT_EQ(RequestsLogged(NetworkAddress()), exchanges);
  RecordProperty("network_exchanges", exchanges);
}

TEST_F(LongRun, SerialOpenCloseCyclesHoldNothing) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ASSERT_EQ(SetBell(kSerialMacNo, 1), VELNOR_OK);
  StopComm();
  const int cycles = Cycles();
  const Resources before = Measure();
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK) << "cycle " << i;
    if (i % kExchangeEvery == 0) {
      EXPECT_EQ(SetBell(kSerialMacNo, i & 1), VELNOR_OK) << "cycle " << i;
    }
    StopComm();
  }
  ExpectNoGrowth(before, "serial_open_close");
  RecordProperty("serial_cycles", cycles);
}

TEST_F(LongRun, UsbOpenCloseCyclesUnloadTheVendorLibraryEachTime) {
  // What loading the module costs is the module's own affair (the stand-in's
  // static runtime keeps memory and handles per load under Wine); the
  // library's part is to unload it every time.
  if (VendorLibraryLoaded()) GTEST_SKIP() << "this process holds the vendor library itself";
  ASSERT_EQ(OpenComm(kUsbPort), VELNOR_OK);
  ASSERT_EQ(SetBell(kUsbMacNo, 1), VELNOR_OK);
  StopComm();
  if (VendorLibraryLoaded()) {
    GTEST_SKIP() << "the vendor library stays mapped after its last unload here "
                    "(a Linux module with STB_GNU_UNIQUE symbols is never unloaded)";
  }
  const int cycles = Cycles();
  int stillLoaded = 0;
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(OpenComm(kUsbPort), VELNOR_OK) << "cycle " << i;
    if (i % kExchangeEvery == 0) {
      EXPECT_EQ(SetBell(kUsbMacNo, i & 1), VELNOR_OK) << "cycle " << i;
    }
    StopComm();
    if (VendorLibraryLoaded()) ++stillLoaded;
  }
  EXPECT_EQ(stillLoaded, 0) << "StopComm left the vendor library loaded";
  RecordProperty("usb_load_unload_cycles", cycles);
}

TEST_F(LongRun, UsbOpenCloseCyclesHoldNothing) {
  // Holding the stand-in keeps it and its device loaded, so what grows is
  // the library's, and the device's open handles can be counted. The
  // stand-in logs every call; that log is its own memory and is cleared.
  ASSERT_EQ(StandIn("reset usb"), "ok");
  ASSERT_EQ(OpenComm(kUsbPort), VELNOR_OK);
  ASSERT_EQ(SetBell(kUsbMacNo, 1), VELNOR_OK);
  StopComm();
  ASSERT_EQ(StandIn("usb log clear"), "ok");
  const std::string devicesBefore = StandIn("usb open-handles");
  const int cycles = Cycles();
  const Resources before = Measure();
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(OpenComm(kUsbPort), VELNOR_OK) << "cycle " << i;
    StopComm();
    if (i % kExchangeEvery == 0) StandIn("usb log clear");
  }
  ASSERT_EQ(StandIn("usb log clear"), "ok");
  ExpectNoGrowth(before, "usb_open_close");
  EXPECT_EQ(StandIn("usb open-handles"), devicesBefore) << "a device that OpenComm opened stayed open";
  ASSERT_EQ(OpenComm(kUsbPort), VELNOR_OK);
  EXPECT_EQ(SetBell(kUsbMacNo, 1), VELNOR_OK) << "the link works after the cycles";
  RecordProperty("usb_cycles", cycles);
}

TEST_F(LongRun, RouteListRefillsHoldNothing) {
  // Texts of different lengths, all for 127.0.0.1: leading zeros lengthen
  // the last part (octal 01 is 1).
  std::string texts[8];
  for (int k = 0; k < 8; ++k) texts[k] = "127.0.0." + std::string(static_cast<size_t>(k) * 8, '0') + "1";
  auto fill = [&texts] {
    InitIPList();
    for (int macNo = 1; macNo <= 128; ++macNo) {
      if (AddIPList(macNo, texts[macNo % 8].c_str()) != VELNOR_OK) return false;
    }
    return AddIPList(1, texts[0].c_str()) == VELNOR_ERR_NO_REPLY;  // full
  };
  ASSERT_TRUE(fill());
  InitIPList();
  const int cycles = Cycles();
  const Resources before = Measure();
  for (int i = 0; i < cycles; ++i) ASSERT_TRUE(fill()) << "cycle " << i;
  InitIPList();
  ExpectNoGrowth(before, "route_list_refills");
}

}  // namespace
}  // namespace velnor::reliability

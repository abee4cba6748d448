// Argument abuse at the API: every export with out-of-range, negative and
// extreme values. A refused call returns its code, sends nothing to any
// reader and writes nothing into the caller's memory; an extreme value that
// is valid works like any other. AddIPList gets null, empty and 10,000
// character texts.
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "reliability_support.h"

namespace velnor::reliability {
namespace {

constexpr unsigned char kCanary = 0xCC;
constexpr int kIntCanary = 0x5A5A5A5A;

// Machine numbers above 255 or negative. 259 and -253 carry the serial
// reader's number (3) in their low 8 bits, 256 + 43 the network reader's:
// sent by mistake, they would be answered.
const int kBadMacNos[] = {256, 259, 299, -1, -253, INT_MIN, INT_MAX};
// Block numbers above 243 or negative; 257 and -243 carry 1 and 13.
const int kBadBlocks[] = {244, 255, 257, -1, -243, INT_MIN, INT_MAX};
// Register values above 8 or negative; 264 and -248 carry 8.
const int kBadRegisterValues[] = {9, 264, -1, -248, INT_MIN, INT_MAX};

// Everything a call may write, with room beyond each buffer that must stay
// untouched too.
struct CallerMemory {
  CallerMemory() { std::memset(bytes, kCanary, sizeof bytes); }
  bool Untouched() const {
    for (unsigned char b : bytes) {
      if (b != kCanary) return false;
    }
    return number == kIntCanary;
  }
  unsigned char bytes[1024];  // text, identifiers or block data
  int number = kIntCanary;    // status, count or machine number
};

struct Abuse {
  std::string call;
  std::function<int(CallerMemory&)> run;
  int expected;
};

std::string Text(int value) {
  return value == INT_MIN ? "INT_MIN" : value == INT_MAX ? "INT_MAX" : std::to_string(value);
}

// Every export but OpenComm and AddIPList (tested on their own) with every
// kind of bad argument, the others valid.
std::vector<Abuse> RefusedCalls() {
  std::vector<Abuse> cases;
  auto add = [&cases](std::string call, std::function<int(CallerMemory&)> run, int expected) {
    cases.push_back({std::move(call), std::move(run), expected});
  };
  const int mac = kSerialMacNo;
  for (int m : kBadMacNos) {
    const std::string a = Text(m);
    add(
        "SetLED(" + a + ", 1)", [m](CallerMemory&) { return SetLED(m, 1); }, VELNOR_ERR_ARGUMENT);
    add(
        "SetBell(" + a + ", 1)", [m](CallerMemory&) { return SetBell(m, 1); }, VELNOR_ERR_ARGUMENT);
    add(
        "AutoBell(" + a + ", 1)", [m](CallerMemory&) { return AutoBell(m, 1); }, VELNOR_ERR_ARGUMENT);
    add(
        "SetAutoRead(" + a + ", 1)", [m](CallerMemory&) { return SetAutoRead(m, 1); }, VELNOR_ERR_ARGUMENT);
    add(
        "SetReg(" + a + ", 1, 1)", [m](CallerMemory&) { return SetReg(m, 1, 1); }, VELNOR_ERR_ARGUMENT);
    add(
        "ReadVersion(" + a + ")", [m](CallerMemory& o) { return ReadVersion(m, reinterpret_cast<char*>(o.bytes)); },
        VELNOR_ERR_ARGUMENT);
    add(
        "SetNewMacNo(" + a + ", 5)", [m](CallerMemory&) { return SetNewMacNo(m, 5); }, VELNOR_ERR_ARGUMENT);
    add(
        "SetNewMacNo(3, " + a + ")", [m, mac](CallerMemory&) { return SetNewMacNo(mac, m); }, VELNOR_ERR_ARGUMENT);
    add(
        "SetNewMacNo(" + a + ", " + a + ")", [m](CallerMemory&) { return SetNewMacNo(m, m); }, VELNOR_ERR_ARGUMENT);
    add(
        "ResetTCPIP(" + a + ")", [m](CallerMemory&) { return ResetTCPIP(m); }, VELNOR_ERR_ARGUMENT);
    add(
        "ReadUID(" + a + ")", [m](CallerMemory& o) { return ReadUID(m, &o.number, o.bytes); }, VELNOR_ERR_MACHINE);
    add(
        "ReadBlock(" + a + ", 1)", [m](CallerMemory& o) { return ReadBlock(m, 1, &o.number, o.bytes); },
        VELNOR_ERR_MACHINE);
    add(
        "WriteBlock(" + a + ", 1)", [m](CallerMemory& o) { return WriteBlock(m, 1, o.bytes); }, VELNOR_ERR_MACHINE);
    add(
        "LockBlock(" + a + ", 1)", [m](CallerMemory&) { return LockBlock(m, 1); }, VELNOR_ERR_MACHINE);
    // A run tries the single command 11 times; each refuses before sending.
    add(
        "ReadManyBlock(" + a + ", 0, 2)", [m](CallerMemory& o) { return ReadManyBlock(m, 0, 2, o.bytes); },
        VELNOR_ERR_MACHINE);
    add(
        "WriteManyBlock(" + a + ", 0, 2)", [m](CallerMemory& o) { return WriteManyBlock(m, 0, 2, o.bytes); },
        VELNOR_ERR_MACHINE);
  }
  for (int b : kBadBlocks) {
    const std::string a = Text(b);
    add(
        "ReadBlock(3, " + a + ")", [b, mac](CallerMemory& o) { return ReadBlock(mac, b, &o.number, o.bytes); },
        VELNOR_ERR_ARGUMENT);
    add(
        "WriteBlock(3, " + a + ")", [b, mac](CallerMemory& o) { return WriteBlock(mac, b, o.bytes); },
        VELNOR_ERR_ARGUMENT);
    add(
        "LockBlock(3, " + a + ")", [b, mac](CallerMemory&) { return LockBlock(mac, b); }, VELNOR_ERR_ARGUMENT);
    // The block is tested before the machine number.
    add(
        "LockBlock(INT_MIN, " + a + ")", [b](CallerMemory&) { return LockBlock(INT_MIN, b); }, VELNOR_ERR_ARGUMENT);
    add(
        "ReadManyBlock(3, " + a + ", 1)", [b, mac](CallerMemory& o) { return ReadManyBlock(mac, b, 1, o.bytes); },
        VELNOR_ERR_ARGUMENT);
  }
  for (int v : kBadRegisterValues) {
    add(
        "SetReg(3, 1, " + Text(v) + ")", [v, mac](CallerMemory&) { return SetReg(mac, 1, v); }, VELNOR_ERR_ARGUMENT);
  }
  // Runs that leave the blocks, wrap around or are empty.
  const struct {
    int first;
    int count;
    int expected;
  } runs[] = {{243, 1, VELNOR_ERR_ARGUMENT},
              {0, 244, VELNOR_ERR_ARGUMENT},
              {1, 243, VELNOR_ERR_ARGUMENT},
              {200, INT_MAX, VELNOR_ERR_ARGUMENT},
              {INT_MAX, INT_MAX, VELNOR_ERR_ARGUMENT},
              {INT_MIN, INT_MAX, VELNOR_ERR_ARGUMENT},
              {0, 0, VELNOR_OK},
              {243, 0, VELNOR_OK},
              {0, -1, VELNOR_OK},
              {100, INT_MIN, VELNOR_OK}};
  for (const auto& r : runs) {
    const std::string a = Text(r.first) + ", " + Text(r.count);
    add(
        "ReadManyBlock(3, " + a + ")",
        [r, mac](CallerMemory& o) { return ReadManyBlock(mac, r.first, r.count, o.bytes); }, r.expected);
    add(
        "WriteManyBlock(3, " + a + ")",
        [r, mac](CallerMemory& o) { return WriteManyBlock(mac, r.first, r.count, o.bytes); }, r.expected);
  }
  return cases;
}

class ArgumentAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    ASSERT_EQ(Simulator("reset " + serial_), "ok");
    ASSERT_EQ(Simulator("reset " + network_), "ok");
  }
  void TearDown() override {
    StopComm();
    InitIPList();
  }

  // The library's control byte lives as long as the library: switch every
  // feature off so that what follows starts from 0.
  void ClearControlByte() {
    ASSERT_EQ(SetBell(kSerialMacNo, 0), VELNOR_OK);
    ASSERT_EQ(SetLED(kSerialMacNo, 0), VELNOR_OK);
    ASSERT_EQ(SetAutoRead(kSerialMacNo, 0), VELNOR_OK);
  }

  // Both readers' logs cleared; true when neither has received a request.
  bool NothingSent() {
    const bool none = RequestsLogged(serial_) == 0 && RequestsLogged(network_) == 0;
    Simulator("log " + serial_ + " clear");
    Simulator("log " + network_ + " clear");
    return none;
  }

  const std::string serial_ = SerialReaderName();
  const std::string network_ = NetworkAddress();
};

TEST_F(ArgumentAbuse, RefusedArgumentsSendNothingAndWriteNothing) {
  // The serial link is open and the network reader routed, so a request
  // sent by mistake would reach a reader and show in its log.
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ASSERT_EQ(AddIPList(NetworkMacNo(), network_.c_str()), VELNOR_OK);
  ClearControlByte();
  NothingSent();
  const std::string stateBefore = Simulator("get " + serial_ + " state");
  const std::vector<Abuse> calls = RefusedCalls();
  std::printf("[ figures  ] %zu refused calls\n", calls.size());
  RecordProperty("refused_calls", static_cast<int>(calls.size()));
  for (const Abuse& a : calls) {
    CallerMemory memory;
    EXPECT_EQ(a.run(memory), a.expected) << a.call;
    EXPECT_TRUE(memory.Untouched()) << a.call << " wrote into the caller's memory";
    EXPECT_TRUE(NothingSent()) << a.call << " sent a request";
  }
  // The refused control commands left the control byte alone: the next one
  // carries only its own feature.
  EXPECT_EQ(Simulator("get " + serial_ + " state"), stateBefore);
  ASSERT_EQ(SetBell(kSerialMacNo, 1), VELNOR_OK);
  EXPECT_NE(Simulator("get " + serial_ + " state").find("ctrl=01"), std::string::npos);
}

TEST_F(ArgumentAbuse, NotReadyComesBeforeEveryArgumentTest) {
  for (const Abuse& a : RefusedCalls()) {
    CallerMemory memory;
    EXPECT_EQ(a.run(memory), VELNOR_ERR_NOT_READY) << a.call;
    EXPECT_TRUE(memory.Untouched()) << a.call;
  }
  EXPECT_TRUE(NothingSent());
}

TEST_F(ArgumentAbuse, ExtremeSwitchesAndRegisterBytesAreValid) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ClearControlByte();
  // Any non-zero switch is on; the reader receives the whole control byte.
  const struct {
    const char* call;
    std::function<int()> run;
    const char* control;
  } cases[] = {
      {"SetLED(3, INT_MIN)", [] { return SetLED(kSerialMacNo, INT_MIN); }, "ctrl=02"},
      {"SetAutoRead(3, -1)", [] { return SetAutoRead(kSerialMacNo, -1); }, "ctrl=22"},
      {"AutoBell(3, INT_MAX)", [] { return AutoBell(kSerialMacNo, INT_MAX); }, "ctrl=32"},
      {"SetBell(3, 256)", [] { return SetBell(kSerialMacNo, 256); }, "ctrl=23"},
      {"SetLED(3, 0)", [] { return SetLED(kSerialMacNo, 0); }, "ctrl=21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), VELNOR_OK) << c.call;
    EXPECT_NE(Simulator("get " + serial_ + " state").find(c.control), std::string::npos) << c.call;
  }
  EXPECT_EQ(SetReg(kSerialMacNo, 255, 8), VELNOR_OK);
  EXPECT_EQ(Simulator("get " + serial_ + " reg 255"), "ok 08");
}

TEST_F(ArgumentAbuse, OpenCommWithPortsThatCannotOpen) {
  ASSERT_EQ(AddIPList(NetworkMacNo(), network_.c_str()), VELNOR_OK);
  for (int port : {0, -1, -3, 999, INT_MIN}) {
    EXPECT_EQ(OpenComm(port), VELNOR_ERR_ARGUMENT) << "OpenComm(" << Text(port) << ")";
    // A failed open leaves nothing open and clears the route bit: not ready.
    EXPECT_EQ(SetBell(NetworkMacNo(), 1), VELNOR_ERR_NOT_READY) << "after OpenComm(" << Text(port) << ")";
  }
  EXPECT_TRUE(NothingSent());
  // The highest port number is a USB port like 1000.
  ASSERT_EQ(OpenComm(INT_MAX), VELNOR_OK);
  EXPECT_EQ(SetBell(kUsbMacNo, 1), VELNOR_OK);
  StopComm();
}

TEST_F(ArgumentAbuse, AddIPListRefusesBadTextsAndChangesNothing) {
  const std::string nines(10000, '9');
  const std::string letters(10000, 'A');
  const std::string addressThenJunk = network_ + std::string(10000 - network_.size(), 'x');
  const struct {
    int macNo;
    const char* text;
    int expected;
  } refused[] = {
      {0, nullptr, VELNOR_ERR_ARGUMENT},
      {0, network_.c_str(), VELNOR_ERR_ARGUMENT},
      {5, nullptr, VELNOR_ERR_BAD_REPLY},
      {5, "", VELNOR_ERR_BAD_REPLY},
      {5, nines.c_str(), VELNOR_ERR_BAD_REPLY},
      {5, letters.c_str(), VELNOR_ERR_BAD_REPLY},
      {5, addressThenJunk.c_str(), VELNOR_ERR_BAD_REPLY},
      {INT_MIN, nullptr, VELNOR_ERR_BAD_REPLY},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(AddIPList(r.macNo, r.text), r.expected)
        << "AddIPList(" << Text(r.macNo) << ", " << (r.text ? std::to_string(std::strlen(r.text)) + " chars" : "null")
        << ")";
  }
  // Nothing was registered and the library did not become ready.
  EXPECT_EQ(SetBell(5, 1), VELNOR_ERR_NOT_READY);
  EXPECT_TRUE(NothingSent());
}

TEST_F(ArgumentAbuse, AddIPListKeepsItsOwnCopyOfALongText) {
  // 10,000 characters that still name the network reader: leading zeros of
  // the last part (octal).
  const size_t dot = network_.rfind('.');
  const std::string address = network_.substr(0, dot + 1);
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", std::atoi(network_.c_str() + dot + 1));
  std::string text = address + std::string(10000 - address.size() - std::strlen(octal), '0') + octal;
  ASSERT_EQ(text.size(), 10000u);
  const int mac = NetworkMacNo();
  ASSERT_EQ(AddIPList(mac, text.c_str()), VELNOR_OK);
  text.assign(text.size(), 'X');  // the host reuses its buffer
  EXPECT_EQ(SetBell(mac, 1), VELNOR_OK);
  EXPECT_EQ(RequestsLogged(network_), 1);
  // Negative machine numbers keep their low 8 bits: -1 routes 255, which
  // GetMacNo asks.
  ASSERT_EQ(AddIPList(-1, network_.c_str()), VELNOR_OK);
  int number = -1;
  EXPECT_EQ(GetMacNo(&number), VELNOR_OK);
  EXPECT_EQ(number, mac);
}

TEST_F(ArgumentAbuse, AddIPListOnAFullListRefusesWithoutReadingTheText) {
  for (int macNo = 1; macNo <= 128; ++macNo) ASSERT_EQ(AddIPList(macNo, "127.0.0.1"), VELNOR_OK);
  const std::string nines(10000, '9');
  EXPECT_EQ(AddIPList(5, nullptr), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(AddIPList(5, nines.c_str()), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(AddIPList(INT_MAX, network_.c_str()), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(AddIPList(0, nullptr), VELNOR_ERR_ARGUMENT);
}

}  // namespace
}  // namespace velnor::reliability

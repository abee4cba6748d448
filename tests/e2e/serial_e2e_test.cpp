// Serial link end to end: opening, closing and the poll rule against a
// reader on a real (pseudo) terminal.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "e2e_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace velnor::e2e {
namespace {

class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    StopComm();
    InitIPList();
    ASSERT_EQ(reader.Control("reset"), "ok");
  }
  void TearDown() override { StopComm(); }
  Reader reader{Link::kSerial};
};

TEST_F(SerialLink, PortThatDoesNotExistGivesOne) {
  EXPECT_EQ(OpenComm(250), VELNOR_ERR_ARGUMENT);
  EXPECT_EQ(SetLED(1, 1), VELNOR_ERR_NOT_READY);
  EXPECT_EQ(OpenComm(0), VELNOR_ERR_ARGUMENT);
  EXPECT_EQ(OpenComm(-1), VELNOR_ERR_ARGUMENT);
}

TEST_F(SerialLink, OpenPortIsNotShared) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
#if defined(_WIN32)
  // Wine does not enforce sharing modes on serial devices; Windows does.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not enforce exclusive opens of serial ports";
  }
  const std::string name = "\\\\.\\COM" + std::to_string(SerialPortNumber());
  HANDLE second = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE) << "a second open of the port must fail";
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
#else
  const char* device = std::getenv(("VELNOR_COM" + std::to_string(SerialPortNumber())).c_str());
  ASSERT_NE(device, nullptr);
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the library holds the port exclusively";
  close(fd);
#endif
  // Reopening the same port closes it first, so it succeeds.
  EXPECT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
}

TEST_F(SerialLink, StopCommReleasesThePortForOthers) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  StopComm();
  StopComm();
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  EXPECT_EQ(SetBell(1, 0), VELNOR_OK);
}

TEST_F(SerialLink, ReplyWithinTheBudgetIsTakenALaterOneIsNot) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  int status = 0;
  unsigned char data[4] = {};
  // ReadBlock waits 40 polls of 10 ms, at least 400 ms: a reply after 50 ms
  // is taken.
  ASSERT_EQ(reader.Control("block", "0 3 0A0A0A0A"), "ok");
  ASSERT_EQ(reader.Control("fault", "delay 50"), "ok");
  EXPECT_EQ(ReadBlock(1, 3, &status, data), VELNOR_OK);
  // One after 900 ms is not, as long as the polls take less than that: on a
  // machine busy enough to stretch them past it, the reply is rightly taken.
  ASSERT_EQ(reader.Control("fault", "delay 900"), "ok");
  double exchangeS = 0;
  const int result = ExpectWithinBound(Link::kSerial, 40, [&] {
    const double start = Seconds();
    const int r = ReadBlock(1, 3, &status, data);
    exchangeS = Seconds() - start;
    return r;
  });
  if (exchangeS < 0.9) {
    EXPECT_EQ(result, VELNOR_ERR_NO_REPLY);
  } else {
    EXPECT_TRUE(result == VELNOR_ERR_NO_REPLY || result == VELNOR_OK) << result;
  }
  // Once the late reply (0A0A0A0A) has reached the port, the block changes:
  // the next read brings the new contents, so the late reply was purged
  // before the request went out.
  bool quiet = false;
  for (int i = 0; i < 1000 && !quiet; ++i) {
    quiet = reader.Query("output").rfind("idle", 0) == 0;
    if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(quiet) << "the late reply never went out";
  ASSERT_EQ(reader.Control("block", "0 3 0B0B0B0B"), "ok");
  EXPECT_EQ(ReadBlock(1, 3, &status, data), VELNOR_OK);
  const unsigned char fresh[4] = {0x0B, 0x0B, 0x0B, 0x0B};
  EXPECT_EQ(std::memcmp(data, fresh, 4), 0) << "the late reply was taken for the next one";
}

TEST_F(SerialLink, FrameThatPausesInTheMiddleIsReadWholeNeverWithZeros) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ASSERT_EQ(reader.Control("tags", "clear"), "ok");
  ASSERT_EQ(reader.Control("tags", "add E004015012345678").rfind("ok", 0), 0u);
  ASSERT_EQ(reader.Control("tags", "add E0040150ABCDEF01").rfind("ok", 0), 0u);
  ASSERT_EQ(reader.Control("block", "0 9 0A0B0C0D"), "ok");

  // Each reply comes in two halves 30 ms apart: the first half settles and
  // is read at the pause, and its length byte says the rest is coming. (On a
  // machine too busy to bring the rest within the budget the exchange fails
  // instead; it never succeeds with zeros for the missing bytes.)
  ASSERT_EQ(reader.Control("fault", "split 2 30"), "ok");
  int status = -1;
  unsigned char data[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  const int read = ReadBlock(1, 9, &status, data);
  if (read == VELNOR_OK) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::memcmp(data, "\x0A\x0B\x0C\x0D", 4), 0);
  } else {
    EXPECT_EQ(read, VELNOR_ERR_BAD_REPLY);
    EXPECT_EQ(data[0], 0xCC);
  }

  ASSERT_EQ(reader.Control("fault", "split 2 30"), "ok");
  int count = -1;
  unsigned char uids[64];
  std::memset(uids, 0xCC, sizeof uids);
  const int uid = ReadUID(1, &count, uids);
  if (uid == VELNOR_OK) {
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(uids, "\xE0\x04\x01\x50\x12\x34\x56\x78\xE0\x04\x01\x50\xAB\xCD\xEF\x01", 16), 0);
  } else {
    EXPECT_EQ(uid, VELNOR_ERR_BAD_REPLY);
    EXPECT_EQ(count, -1);
  }
}

// A reply that pauses right after its first two bytes (0x10 and the machine
// number, no length byte yet) is its own call's, not the next call's.
TEST_F(SerialLink, ReplyPausedAfterItsSecondByteStaysWithItsCall) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ASSERT_EQ(reader.Control("tags", "clear"), "ok");
  ASSERT_EQ(reader.Control("tags", "add E004015012345678").rfind("ok", 0), 0u);
  // The 11 reply bytes in pieces of 2, 2, 2, 2, 2 and 1, 30 ms apart.
  ASSERT_EQ(reader.Control("fault", "split 6 30"), "ok");
  int count = -1;
  unsigned char uids[64];
  std::memset(uids, 0xCC, sizeof uids);
  const int uid = ReadUID(1, &count, uids);
  if (uid != VELNOR_OK) {
    // Only a machine too busy to bring the rest within the budget fails it.
    EXPECT_EQ(uid, VELNOR_ERR_BAD_REPLY);
    return;
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::memcmp(uids, "\xE0\x04\x01\x50\x12\x34\x56\x78", 8), 0);
  int macNo = -1;
  EXPECT_EQ(GetMacNo(&macNo), VELNOR_OK);
  EXPECT_EQ(macNo, 1);
}

// The software flow control (XON/XOFF) of the port, through the system's
// own serial settings, as another program would leave it: `set` 1 turns it
// on in both directions with the usual characters, 0 off, -1 leaves it. The
// flow control in force afterwards, as "out=N in=N", or what failed.
std::string PortSoftwareFlow(int set) {
#if defined(_WIN32)
  const std::string name = "\\\\.\\COM" + std::to_string(SerialPortNumber());
  HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return "cannot open " + name;
  DCB line;
  std::memset(&line, 0, sizeof line);
  line.DCBlength = sizeof line;
  std::string failed;
  if (!GetCommState(port, &line)) failed = "GetCommState failed";
  if (failed.empty() && set >= 0) {
    line.fOutX = line.fInX = set ? TRUE : FALSE;
    line.XonChar = 0x11;
    line.XoffChar = 0x13;
    if (!SetCommState(port, &line) || !GetCommState(port, &line)) failed = "SetCommState failed";
  }
  CloseHandle(port);
  if (!failed.empty()) return failed;
  return "out=" + std::to_string(line.fOutX) + " in=" + std::to_string(line.fInX);
#else
  const char* device = std::getenv(("VELNOR_COM" + std::to_string(SerialPortNumber())).c_str());
  if (device == nullptr) return "no device";
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string("cannot open ") + device;
  termios line{};
  std::string failed;
  if (tcgetattr(fd, &line) != 0) failed = "tcgetattr failed";
  if (failed.empty() && set >= 0) {
    const tcflag_t software = IXON | IXOFF;
    line.c_iflag = set ? (line.c_iflag | software) : (line.c_iflag & ~software);
    line.c_cc[VSTART] = 0x11;
    line.c_cc[VSTOP] = 0x13;
    if (tcsetattr(fd, TCSANOW, &line) != 0 || tcgetattr(fd, &line) != 0) failed = "tcsetattr failed";
  }
  close(fd);
  if (!failed.empty()) return failed;
  return std::string("out=") + ((line.c_iflag & IXON) ? "1" : "0") + " in=" + ((line.c_iflag & IXOFF) ? "1" : "0");
#endif
}

// A port that another program left with XON/XOFF flow control: replies
// whose data hold 0x11 and 0x13 must arrive whole, and a 0x13 must not stop
// the requests that follow.
class SerialLinkLeftWithFlowControl : public SerialLink {
 protected:
  void SetUp() override {
    SerialLink::SetUp();
    ASSERT_EQ(PortSoftwareFlow(1), "out=1 in=1");
  }
  void TearDown() override {
    SerialLink::TearDown();
    EXPECT_EQ(PortSoftwareFlow(0), "out=0 in=0");
  }
};

TEST_F(SerialLinkLeftWithFlowControl, CarriesBinaryFrames) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  ASSERT_EQ(reader.Control("block", "0 5 11131113"), "ok");
  ASSERT_EQ(reader.Control("block", "0 6 13AA1311"), "ok");
  ASSERT_EQ(reader.Control("log", "clear"), "ok");
  int status = -1;
  unsigned char data[4] = {};
  EXPECT_EQ(ReadBlock(1, 5, &status, data), VELNOR_OK);
  EXPECT_EQ(std::memcmp(data, "\x11\x13\x11\x13", 4), 0);
  EXPECT_EQ(ReadBlock(1, 6, &status, data), VELNOR_OK);
  EXPECT_EQ(std::memcmp(data, "\x13\xAA\x13\x11", 4), 0);
  EXPECT_EQ(SetLED(1, 1), VELNOR_OK);
  const std::vector<std::string> requests = reader.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "10015205");
  EXPECT_EQ(requests[1], "10015206");
  EXPECT_EQ(requests[2].substr(0, 6), "100142") << "the request after them reached the reader";
  StopComm();
  EXPECT_EQ(PortSoftwareFlow(-1), "out=0 in=0") << "the library left the port without software flow control";
}

TEST_F(SerialLink, RequestsForOtherReadersGoUnanswered) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  EXPECT_EQ(SetLED(9, 1), VELNOR_ERR_NO_REPLY);
  EXPECT_EQ(reader.Requests(), std::vector<std::string>{"10094202"});
}

TEST_F(SerialLink, LongReplyIsCutToTheBuffer) {
  ASSERT_EQ(OpenComm(SerialPortNumber()), VELNOR_OK);
  // A valid header followed by filler: the first 280 bytes are judged.
  ASSERT_EQ(reader.Control("set", "version abc"), "ok");
  ASSERT_EQ(reader.Control("fault", "long 400"), "ok");
  char version[128];
  EXPECT_EQ(ReadVersion(1, version), VELNOR_OK);
  EXPECT_STREQ(version, "abc");
  EXPECT_EQ(ReadVersion(1, version), VELNOR_OK) << "the rest is purged before the next request";
}

}  // namespace
}  // namespace velnor::e2e

// Fixture for tests of the library on the fake OS: every test starts from the
// state of a freshly loaded library.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "commands/command.h"
#include "fake_os.h"
#include "link/library_state.h"
#include "velnor.h"

namespace velnor::testing {

// A serial-form reply: 0x10, machine number, data length, data.
inline Bytes Frame(uint8_t macNo, const Bytes& data) {
  Bytes frame(data.size() + 3);
  frame[0] = 0x10;
  frame[1] = macNo;
  frame[2] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), frame.begin() + 3);
  return frame;
}

// A USB-form reply: count N of the bytes that follow, one ignored byte, data.
inline Bytes UsbReply(const Bytes& data) {
  Bytes reply(data.size() + 2);
  reply[0] = static_cast<uint8_t>(data.size() + 1);
  reply[1] = 0xEE;
  std::copy(data.begin(), data.end(), reply.begin() + 2);
  return reply;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOsForTesting(&os);
    ResetLibraryForTesting();
    os.log.clear();
  }

  void TearDown() override {
    ResetLibraryForTesting();
    UseOsForTesting(nullptr);
  }

  // Opens serial port 3 on the fake and forgets the calls that took.
  void OpenSerial() {
    ASSERT_EQ(OpenComm(3), VELNOR_OK);
    os.log.clear();
  }

  // The serial reader answers every request with `reply`.
  void SerialReplies(const Bytes& reply) {
    os.serialReader = [reply](const Bytes&) { return reply; };
  }

  // The request most recently written to the serial port.
  std::string LastSerialRequest() const { return os.serialWrites.empty() ? "" : Hex(os.serialWrites.back()); }

  FakeOs os;
};

// A command call, the request it must send and the wait budget it must use;
// RequestTest runs it against a silent serial reader (reader_commands_test.cpp).
struct RequestCase {
  const char* name;
  std::function<int()> call;
  const char* request;
  int polls;
};

inline void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class RequestTest : public LibraryTest, public ::testing::WithParamInterface<RequestCase> {};

}  // namespace velnor::testing

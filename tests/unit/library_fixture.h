// Fixture for tests of the library on the fake OS: every test starts from the
// state of a freshly loaded library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "commands/command.h"
#include "fake_os.h"
#include "link/library_state.h"
#include "links.h"
#include "velnor.h"

namespace velnor::testing {

using support::Bytes;
using support::FakeOs;
using support::Frame;
using support::Hex;
using support::kResetAnswer;
using support::Link;
using support::LinkName;
using support::Piece;
using support::Request;
using support::SerialPiece;
using support::UsbReply;

// Puts `request` into SendBuf, as a command does before its exchange, and
// returns its length.
inline int PutRequest(const Bytes& request) {
  std::memcpy(SendBuf, request.data(), request.size());
  return static_cast<int>(request.size());
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os.onViolation = [](const char* what) { ADD_FAILURE() << "the fake OS: " << what; };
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

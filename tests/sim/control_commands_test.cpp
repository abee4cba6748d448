// Unit tests of the per-reader control commands.
#include "control_commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hex_text.h"

namespace velnor {
namespace sim {
namespace {

using tools::FromHex;
using tools::ToHex;

// Runs "VERB ARGS" as the control server would after removing the endpoint.
std::string Cmd(ReaderModel& reader, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in, rest);
  return RunReaderCommand(reader, verb, rest);
}

std::string Send(ReaderModel& reader, const std::string& requestHex) {
  Bytes req;
  EXPECT_TRUE(FromHex(requestHex, &req));
  return ToHex(reader.Handle(req).bytes);
}

TEST(ControlCommands, ChangeWhatTheReaderAnswers) {
  ReaderModel reader;
  EXPECT_EQ(Cmd(reader, "set mac 7"), "ok");
  EXPECT_EQ(Cmd(reader, "set version Test Reader 2"), "ok");
  EXPECT_EQ(Send(reader, "100756"), "10070D" + ToHex(reinterpret_cast<const uint8_t*>("Test Reader 2"), 13));

  EXPECT_EQ(Cmd(reader, "tags clear"), "ok");
  EXPECT_EQ(Send(reader, "10074D"), "100700");
  EXPECT_EQ(Cmd(reader, "tags add 0102030405060708"), "ok 0");
  EXPECT_EQ(Cmd(reader, "get tags"), "ok 1 0102030405060708");
  EXPECT_EQ(Send(reader, "10074D"), "1007080102030405060708");

  EXPECT_EQ(Cmd(reader, "block 0 3 CAFEF00D"), "ok");
  EXPECT_EQ(Send(reader, "10075203"),
            "100705"
            "00CAFEF00D");
  EXPECT_EQ(Cmd(reader, "lock 0 3"), "ok");
  EXPECT_EQ(Cmd(reader, "get block 0 3"), "ok CAFEF00D locked");
  EXPECT_EQ(Send(reader, "1007570311111111"), "1007044E030000");
  EXPECT_EQ(Cmd(reader, "unlock 0 3"), "ok");
  EXPECT_EQ(Send(reader, "1007570311111111"), "10070444030000");
  EXPECT_EQ(Cmd(reader, "get block 0 3"), "ok 11111111 unlocked");
}

TEST(ControlCommands, ReportState) {
  ReaderModel reader;
  EXPECT_EQ(Cmd(reader, "get reg 5"), "ok unset");
  Send(reader, "1001530508");
  Send(reader, "1001423A");
  EXPECT_EQ(Cmd(reader, "get reg 5"), "ok 08");
  EXPECT_EQ(Cmd(reader, "set reg 0x06 0x10"), "ok");
  EXPECT_EQ(Cmd(reader, "get reg 6"), "ok 10");
  EXPECT_EQ(Cmd(reader, "fault silence count=2"), "ok");
  EXPECT_EQ(Cmd(reader, "fault split 2 10 count=all"), "ok");
  EXPECT_EQ(Cmd(reader, "faults"), "ok 2 silence:2 split:all");
  EXPECT_EQ(Cmd(reader, "get state"), "ok mac=1 ctrl=3A tags=2 faults=2 version=VELNOR-SIM 1.0");
  EXPECT_EQ(Cmd(reader, "faults clear"), "ok");
  EXPECT_EQ(Cmd(reader, "faults"), "ok 0");
}

TEST(ControlCommands, LogAndReset) {
  ReaderModel reader;
  EXPECT_EQ(Cmd(reader, "log"), "ok 0");
  Send(reader, "100156");
  Send(reader, "10FF41");
  EXPECT_EQ(Cmd(reader, "log"), "ok 2 100156 10FF41");
  EXPECT_EQ(Cmd(reader, "log clear"), "ok");
  EXPECT_EQ(Cmd(reader, "log"), "ok 0");

  Cmd(reader, "set mac 9");
  Cmd(reader, "tags clear");
  Cmd(reader, "fault silence");
  Send(reader, "100956");
  EXPECT_EQ(Cmd(reader, "reset"), "ok");
  EXPECT_EQ(Cmd(reader, "get state"), "ok mac=1 ctrl=00 tags=2 faults=0 version=VELNOR-SIM 1.0");
  EXPECT_EQ(Cmd(reader, "log"), "ok 0");
}

// The log with replies: each request's time since the first, what went back
// (- for nothing) and the fault that shaped it.
TEST(ControlCommands, LogWithRepliesAndTimes) {
  ReaderModel reader;
  EXPECT_EQ(Cmd(reader, "log replies"), "ok 0");
  Cmd(reader, "tags clear");
  reader.Handle(Bytes{0x10, 0x01, 0x4D}, 1000);
  reader.Handle(Bytes{0x10, 0x02, 0x4D}, 1012);  // another reader's number: no reply
  Cmd(reader, "fault delay 300");
  reader.Handle(Bytes{0x10, 0x01, 0x4D}, 1030);
  Cmd(reader, "fault silence");
  reader.Handle(Bytes{0x10, 0x01, 0x4D}, 1100);
  // A request that comes before a late reply went out: ^ the time since the
  // request that reply answers.
  Cmd(reader, "fault late 420");
  reader.Handle(Bytes{0x10, 0x01, 0x4D}, 1200);
  reader.Handle(Bytes{0x10, 0x01, 0x4D}, 1600);
  EXPECT_EQ(Cmd(reader, "log replies"),
            "ok 6 0:10014D>100100 12:10024D>- 30:10014D>100100@300!delay 100:10014D>-!silence "
            "200:10014D>100100@420!late 600:10014D>100100^400");
  EXPECT_EQ(Cmd(reader, "log"), "ok 6 10014D 10024D 10014D 10014D 10014D 10014D");
}

TEST(ControlCommands, RejectBadInput) {
  const char* bad[] = {
      "set mac 256",
      "set mac x",
      "set",
      "set reg 1",
      "tags add 1234",
      "tags add 010203040506070G",
      "tags",
      "block 5 0 00000000",
      "block 0 244 00000000",
      "block 0 0 123",
      "block 0 0",
      "lock 0",
      "get block 0",
      "get block 2 0",
      "get reg 256",
      "get nothing",
      "fault nope",
      "fault delay",
      "faults maybe",
      "log foo",
      "reset now",
      "frobnicate",
  };
  for (const char* line : bad) {
    ReaderModel reader;
    const std::string before = Cmd(reader, "get state");
    std::string reply = Cmd(reader, line);
    EXPECT_EQ(reply.compare(0, 4, "err "), 0) << line << " -> " << reply;
    EXPECT_EQ(Cmd(reader, "get state"), before) << line;
  }
}

TEST(ControlCommands, FieldFullIsReported) {
  ReaderModel reader;
  std::string reply;
  for (size_t i = 0; i <= kMaxTags; ++i) reply = Cmd(reader, "tags add 00000000000000FF");
  EXPECT_EQ(reply, "err field full");
}

}  // namespace
}  // namespace sim
}  // namespace velnor

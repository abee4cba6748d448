// The same reply is judged alike whichever link carries it: serial, network,
// or USB (in the USB form the device sends for it).
#include "library_fixture.h"

namespace velnor::testing {
namespace {

struct JudgedCase {
  const char* name;
  const char* command;
  Bytes reply;   // as a serial or network reader sends it; nothing follows
  bool overUsb;  // whether the USB form can carry the same reply
  int code;
  const char* outputs;  // what the command left in the caller's memory
  Bytes usbReply = {};  // what the USB device sends instead, when not the USB form of `reply`
};

struct LinkCase {
  JudgedCase judged;
  Link link;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.judged.name << " over " << LinkName(c.link); }

// The device's USB form of a frame, announcing as many bytes as the frame's
// length byte does. Two bytes are the lone count 0.
Bytes UsbForm(const JudgedCase& c) {
  if (!c.usbReply.empty()) return c.usbReply;
  const Bytes& frame = c.reply;
  if (frame.size() == 2) return {0x00};
  return UsbReply(static_cast<uint8_t>(frame[2] + 1), Bytes(frame.begin() + 3, frame.end()));
}

const Bytes kUid = {0xE0, 0x04, 0x01, 0x50, 0x12, 0x34, 0x56, 0x78};

const JudgedCase kCases[] = {
    {"ReadBlockWhole",
     "ReadBlock",
     {0x10, 7, 5, 1, 0xDE, 0xAD, 0xBE, 0xEF},
     true,
     VELNOR_OK,
     "status 1 data de ad be ef"},
    {"ReadBlockNegativeStatus",
     "ReadBlock",
     {0x10, 7, 5, 0xFF, 1, 2, 3, 4},
     true,
     VELNOR_OK,
     "status -1 data 01 02 03 04"},
    {"ReadBlockLengthFour", "ReadBlock", {0x10, 7, 4, 0, 1, 2, 3, 4}, false, VELNOR_OK, "status 0 data 01 02 03 04"},
    {"ReadBlockBadStatus",
     "ReadBlock",
     {0x10, 7, 5, 2, 1, 2, 3, 4},
     true,
     VELNOR_ERR_READER,
     "status 99 data cc cc cc cc"},
    {"ReadBlockCut", "ReadBlock", {0x10, 7, 5, 1, 0xDE}, true, VELNOR_ERR_BAD_REPLY, "status 99 data cc cc cc cc"},
    {"ReadBlockTwoBytes", "ReadBlock", {0x10, 7}, true, VELNOR_ERR_NO_REPLY, "status 99 data cc cc cc cc"},
    {"ReadUIDOne", "ReadUID", Frame(7, kUid), true, VELNOR_OK, "count 1 uids e0 04 01 50 12 34 56 78"},
    {"ReadUIDCut", "ReadUID", Frame(7, 16, kUid), true, VELNOR_ERR_BAD_REPLY, "count 99 uids cc cc cc cc cc cc cc cc"},
    {"ReadUIDNone", "ReadUID", {0x10, 7, 0}, true, VELNOR_ERR_READER, "count 99 uids cc cc cc cc cc cc cc cc"},
    {"ReadUIDNegativeLength",
     "ReadUID",
     {0x10, 7, 0x80},
     false,
     VELNOR_ERR_READER,
     "count 99 uids cc cc cc cc cc cc cc cc"},
    {"ReadVersionText", "ReadVersion", {0x10, 7, 2, 'V', '1'}, true, VELNOR_OK, "text 56 31 00"},
    {"ReadVersionNegativeLength", "ReadVersion", {0x10, 7, 0x80}, false, VELNOR_OK, "text 00 cc cc"},
    {"ReadVersionCut", "ReadVersion", {0x10, 7, 5, 'V', '1'}, true, VELNOR_ERR_BAD_REPLY, "text cc cc cc"},
    {"WriteBlockAcknowledged", "WriteBlock", {0x10, 7, 4, 0x44, 0, 0, 0}, true, VELNOR_OK, ""},
    {"WriteBlockRefused", "WriteBlock", {0x10, 7, 4, 0x45, 0, 0, 0}, true, VELNOR_ERR_READER, ""},
    {"SetLEDEmptyFrame", "SetLED", {0x10, 7, 0}, true, VELNOR_OK, ""},
    // Replies that never arrived whole, whatever the commands would make of
    // the bytes they lack. A lone frame start over USB is a lone count byte.
    {"GetMacNoWhole", "GetMacNo", {0x10, 9, 3, 9, 0, 9}, true, VELNOR_OK, "macNo 9"},
    {"GetMacNoLoneFrameStart", "GetMacNo", {0x10}, true, VELNOR_ERR_BAD_REPLY, "macNo 99", {0x10}},
    {"ResetTCPIPWhole", "ResetTCPIP", {0x0A, 0xFC, 0xFF, 0x85, 0x00}, false, VELNOR_OK, ""},
    {"ResetTCPIPFourBytes",
     "ResetTCPIP",
     {0x0A, 0xFC, 0xFF, 0x85},
     true,
     VELNOR_ERR_BAD_REPLY,
     "",
     {0x05, 0x0A, 0xFC, 0xFF, 0x85}},
    {"ResetTCPIPThreeBytes",
     "ResetTCPIP",
     {0x0A, 0xFC, 0xFF},
     true,
     VELNOR_ERR_BAD_REPLY,
     "",
     {0x05, 0x0A, 0xFC, 0xFF}},
    // ReadBlock hands over reply bytes 4 to 7 whether the length byte is 4 or
    // 5: with 4, the eighth byte must have come all the same. (Over USB the
    // count makes the length byte, so length 4 always comes with seven.)
    {"ReadBlockLengthFourSevenBytes",
     "ReadBlock",
     {0x10, 7, 4, 0, 0xAA, 0xBB, 0xCC},
     true,
     VELNOR_ERR_BAD_REPLY,
     "status 99 data cc cc cc cc"},
};

std::vector<LinkCase> AllLinkCases() {
  std::vector<LinkCase> all;
  for (const JudgedCase& c : kCases) {
    all.push_back({c, Link::kSerial});
    all.push_back({c, Link::kNetwork});
    if (c.overUsb) all.push_back({c, Link::kUsb});
  }
  return all;
}

class ReplyOnEveryLinkTest : public LibraryTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  // Runs the command against machine number 7; the outputs start as
  // canaries so that untouched memory shows.
  int Run(const std::string& command, std::string* outputs) {
    int number = 99;
    unsigned char bytes[64];
    char text[128];
    std::memset(bytes, 0xCC, sizeof bytes);
    std::memset(text, 0xCC, sizeof text);
    const unsigned char data[4] = {1, 2, 3, 4};
    int code = -1;
    if (command == "ReadBlock") {
      code = ReadBlock(7, 3, &number, bytes);
      *outputs = "status " + std::to_string(number) + " data " + Hex(bytes, 4);
    } else if (command == "ReadUID") {
      code = ReadUID(7, &number, bytes);
      *outputs = "count " + std::to_string(number) + " uids " + Hex(bytes, 8);
    } else if (command == "ReadVersion") {
      code = ReadVersion(7, text);
      *outputs = "text " + Hex(reinterpret_cast<uint8_t*>(text), 3);
    } else if (command == "WriteBlock") {
      code = WriteBlock(7, 3, data);
    } else if (command == "SetLED") {
      code = SetLED(7, 1);
    } else if (command == "GetMacNo") {
      code = GetMacNo(&number);
      *outputs = "macNo " + std::to_string(number);
    } else if (command == "ResetTCPIP") {
      code = ResetTCPIP(7);
    }
    return code;
  }
};

TEST_P(ReplyOnEveryLinkTest, GivesTheSameCodeAndOutputs) {
  const JudgedCase& c = GetParam().judged;
  switch (GetParam().link) {
    case Link::kSerial:
      OpenSerial();
      os.serialPieces = {{1, c.reply}};
      break;
    case Link::kNetwork:
      ASSERT_EQ(AddIPList(7, "127.0.0.2"), VELNOR_OK);
      ASSERT_EQ(AddIPList(255, "127.0.0.2"), VELNOR_OK);  // GetMacNo's
      os.pieces = {{0, c.reply}};
      break;
    case Link::kUsb: {
      ASSERT_EQ(OpenComm(1000), VELNOR_OK);
      const Bytes usb = UsbForm(c);
      os.usbReader = [usb](const Bytes&) { return usb; };
      break;
    }
  }
  std::string outputs;
  EXPECT_EQ(Run(c.command, &outputs), c.code);
  EXPECT_EQ(outputs, c.outputs);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyOnEveryLinkTest, ::testing::ValuesIn(AllLinkCases()),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.judged.name) + LinkName(info.param.link);
                         });

}  // namespace
}  // namespace velnor::testing

// Reshaping between the frame form and the USB form, on the byte ranges the
// USB link uses in SendBuf and RecvBuf.
#include "link/usb_frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "frames.h"

namespace velnor::testing {
namespace {

using support::Bytes;
using support::Hex;

TEST(UsbFrameTest, RequestLosesTheFrameStartAndTheMachineNumber) {
  const struct {
    Bytes frame;
    const char* usb;  // request[1, length)
  } cases[] = {
      {{0x10, 7, 'V'}, "01 56"},
      {{0x10, 7, 'R', 10}, "02 52 0a"},
      {{0x10, 9, 'W', 200, 1, 2, 3, 4}, "06 57 c8 01 02 03 04"},
      {{0x10, 255, 'A'}, "01 41"},
  };
  for (const auto& c : cases) {
    Bytes request = c.frame;
    const int length = static_cast<int>(request.size());
    ReshapeRequestForUsb(request.data(), length);
    EXPECT_EQ(Hex(request.data() + 1, request.size() - 1), c.usb) << Hex(c.frame);
    EXPECT_EQ(request[0], c.frame[1]) << "the machine number is kept for the reply";
    RestoreRequestMacNo(request.data());
    EXPECT_EQ(request[1], c.frame[1]);
    EXPECT_EQ(Hex(request.data() + 2, request.size() - 2), Hex(c.frame.data() + 2, c.frame.size() - 2));
  }
}

TEST(UsbFrameTest, ReplyLengthComesFromTheSignedCountByte) {
  const struct {
    uint8_t count;
    int length;
  } cases[] = {{0x00, 1}, {0x01, 2}, {0x05, 6}, {0x7F, 128}, {0x80, -127}, {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(UsbReplyLength(c.count), c.length) << int(c.count);
}

TEST(UsbFrameTest, ReplyTakesTheFrameFormInPlace) {
  const struct {
    Bytes usb;  // read into reply[1, 1 + total)
    uint8_t macNo;
    const char* frame;  // reply[0, total + 1)
  } cases[] = {
      {{0x03, 0xEE, 0xD0, 0xD1}, 7, "10 07 02 d0 d1"},
      {{0x01, 0xEE}, 7, "10 07 00"},
      {{0x00}, 7, "10 07 ff"},
      {{0x06, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44}, 200, "10 c8 05 00 11 22 33 44"},
  };
  for (const auto& c : cases) {
    // The header takes three bytes even after a lone count byte, whose result
    // (2) says "no reply".
    Bytes reply(std::max<size_t>(1 + c.usb.size(), 3), 0);
    std::copy(c.usb.begin(), c.usb.end(), reply.begin() + 1);
    const int total = static_cast<int>(c.usb.size());
    EXPECT_EQ(ReshapeReplyFromUsb(reply.data(), total, c.macNo), total + 1) << Hex(c.usb);
    EXPECT_EQ(Hex(reply), c.frame) << Hex(c.usb);
  }
}

}  // namespace
}  // namespace velnor::testing

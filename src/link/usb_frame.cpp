#include "link/usb_frame.h"

#include "link/frame.h"

namespace velnor {

void ReshapeRequestForUsb(uint8_t* request, int length) {
  request[0] = request[1];
  request[1] = static_cast<uint8_t>(length - 2);
}

void RestoreRequestMacNo(uint8_t* request) { request[1] = request[0]; }

int UsbReplyLength(uint8_t countByte) { return static_cast<int8_t>(countByte) + 1; }

int ReshapeReplyFromUsb(uint8_t* reply, int total, uint8_t macNo) {
  reply[2] = static_cast<uint8_t>(reply[1] - 1);
  reply[0] = kFrameStart;
  reply[1] = macNo;
  return total + 1;
}

}  // namespace velnor

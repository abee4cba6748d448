// The USB form of requests and replies, and the reshaping between it and the
// frame form the commands use. The USB link reshapes in place, in SendBuf and
// RecvBuf; these functions do only that, on the byte ranges they name.
#pragma once

#include <cstdint>

namespace velnor {

// request[0, length) holds a request in frame form:
//   0x10, machine number, letter, parameters.
// Afterwards request[1, length) holds the USB request of length - 1 bytes:
//   count of the bytes that follow (length - 2), letter, parameters,
// and request[0] holds the machine number, kept there for the reply.
void ReshapeRequestForUsb(uint8_t* request, int length);

// The inverse for request[0, 2): byte 1 takes the machine number again.
// (Byte 0 keeps the machine number rather than 0x10: nothing reads it.)
void RestoreRequestMacNo(uint8_t* request);

// A USB reply: its count byte N says how many bytes follow, read signed, so
// only counts 0 to 127 can complete. The whole reply is N + 1 bytes; a
// negative count gives a length no read can reach.
int UsbReplyLength(uint8_t countByte);

// reply[1, 1 + total) holds a whole USB reply:
//   count N, one byte the link does not examine, N - 1 data bytes.
// Afterwards reply[0, total + 1) holds it in frame form:
//   0x10, macNo, N - 1, the data (already in place).
// Returns the frame-form length, total + 1.
int ReshapeReplyFromUsb(uint8_t* reply, int total, uint8_t macNo);

}  // namespace velnor

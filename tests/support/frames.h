// The reader protocol's frames as tests write them by hand, and bytes as text.
// The bytes are written out here rather than taken from the library's own
// constants (src/link/frame.h), so that a wrong constant there fails the tests
// instead of agreeing with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hex_text.h"

namespace velnor::support {

using Bytes = std::vector<uint8_t>;

// `head` followed by `tail`. (Byte by byte: GCC 12 warns falsely about the
// bounds of a bulk copy into a short vector.)
inline Bytes Joined(const Bytes& head, const Bytes& tail) {
  Bytes joined;
  joined.reserve(head.size() + tail.size());
  for (const uint8_t byte : head) joined.push_back(byte);
  for (const uint8_t byte : tail) joined.push_back(byte);
  return joined;
}

// A request: 0x10, the machine number, the command letter and its parameters.
inline Bytes Request(uint8_t macNo, uint8_t letter, const Bytes& parameters = {}) {
  return Joined({0x10, macNo, letter}, parameters);
}

// A reply in serial form: 0x10, the machine number, a length byte, the data.
// The length byte is the data's size unless given: a reader may announce more
// or fewer bytes than it sends.
inline Bytes Frame(uint8_t macNo, uint8_t lengthByte, const Bytes& data) {
  return Joined({0x10, macNo, lengthByte}, data);
}
inline Bytes Frame(uint8_t macNo, const Bytes& data) { return Frame(macNo, static_cast<uint8_t>(data.size()), data); }

// A reply in the USB device's form: the count N of the bytes that follow,
// one byte the link does not read (0xEE, so that a test sees it is not
// read), the data. The count is the data's size plus one unless given.
inline Bytes UsbReply(uint8_t count, const Bytes& data) { return Joined({count, 0xEE}, data); }
inline Bytes UsbReply(const Bytes& data) { return UsbReply(static_cast<uint8_t>(data.size() + 1), data); }

// The reader's answer to the network reset: not a frame, five fixed bytes.
inline const Bytes kResetAnswer = {0x0A, 0xFC, 0xFF, 0x85, 0x00};

// Bytes as lower-case hex pairs separated by spaces: "10 07 52".
inline std::string Hex(const uint8_t* data, size_t size) {
  return tools::ToHex(data, size, " ", tools::HexDigits::kLower);
}
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

}  // namespace velnor::support

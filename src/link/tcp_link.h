// Network link: one short TCP connection per exchange.
#pragma once

#include <cstdint>

namespace velnor {

// Sends the `length`-byte request in SendBuf to `address`:`port` and gathers
// the reply into RecvBuf. Returns the bytes received, 0 when any step failed.
int TCPExchange(int length, const char* address, uint16_t port);

// True once the `count` bytes gathered in `reply` form a whole reply: a
// serial-form frame (0x10) with all its data, the five-byte network reset
// answer (0x0A), or, for any other first byte, whatever has arrived.
bool ReplyComplete(const uint8_t* reply, int count);

// True when `reply` announces more bytes than the `count` that arrived: a
// frame whose length byte is in but not all its data, or a partial reset
// answer. (Two bytes of a frame, before its length, are not judged cut: they
// count as "no reply" like on every link.)
bool ReplyCut(const uint8_t* reply, int count);

}  // namespace velnor

// Network link: one short TCP connection per exchange.
#pragma once

#include <cstdint>

namespace velnor {

// Sends the `length`-byte request in SendBuf to `address`:`port` and gathers
// the reply into RecvBuf: the bytes received, or kNetworkFailed.
int TCPExchange(int length, const char* address, uint16_t port);

}  // namespace velnor

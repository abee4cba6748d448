#include "link/tcp_link.h"

#include <cstring>

#include "link/frame.h"
#include "link/library_state.h"
#include "link/link_result.h"
#include "link/os.h"

namespace velnor {

namespace {
constexpr int kSendTimeoutMs = 1000;
constexpr int kReceiveTimeoutMs = 1000;
constexpr int kConnectWaitMs = 1000;

// A reader behind a serial-to-network bridge may answer in several pieces, so
// receive until the reply is whole, the reader closes, RecvBuf is full, or
// one second has passed since receiving began.
int ReceiveReply(Os& os, Socket socket) {
  const uint64_t start = os.MonotonicMs();
  int count = 0;
  while (count < kFrameSize) {
    const uint64_t elapsed = os.MonotonicMs() - start;
    if (elapsed >= static_cast<uint64_t>(kReceiveTimeoutMs)) break;
    const int got =
        os.SocketReceive(socket, RecvBuf + count, kFrameSize - count, kReceiveTimeoutMs - static_cast<int>(elapsed));
    if (got <= 0) break;
    count += got < kFrameSize - count ? got : kFrameSize - count;
    if (ClassifyReply(RecvBuf, count) == ReplyShape::kWhole) break;
  }
  // Exactly two bytes are "no reply", whatever they hold.
  if (count == kNoReplyLength) return count;
  // A reply whose own form says more was coming, cut off by the time limit
  // or by the reader closing, would be judged with zeros in place of its
  // data (a block read "succeeding" with a zero block): it counts as a failed
  // exchange instead.
  if (ClassifyReply(RecvBuf, count) == ReplyShape::kCut) {
    std::memset(RecvBuf, 0, sizeof RecvBuf);
    return kNetworkFailed;
  }
  return count;
}

// Connects, sends the request and gathers the reply on an open socket.
int ConnectSendReceive(Os& os, Socket socket, int length, uint32_t address, uint16_t port) {
  if (!os.SocketSetTimeout(socket, SocketTimeout::kSend, kSendTimeoutMs)) return kNetworkFailed;
  if (!os.SocketSetTimeout(socket, SocketTimeout::kReceive, kReceiveTimeoutMs)) return kNetworkFailed;
  // No bind: the system picks the source address and the route to the reader.
  if (!os.SocketSetBlocking(socket, false)) return kNetworkFailed;
  os.SocketConnect(socket, address, port);
  if (!os.SocketWaitConnected(socket, kConnectWaitMs)) return kNetworkFailed;
  if (!os.SocketSetBlocking(socket, true)) return kNetworkFailed;
  if (os.SocketSend(socket, SendBuf, length) != length) return kNetworkFailed;
  return ReceiveReply(os, socket);
}
}  // namespace

int TCPExchange(int length, const char* address, uint16_t port) {
  if (address == nullptr || address[0] == '\0') return kNetworkFailed;
  Os& os = TheOs();
  const uint32_t destination = os.ParseIPv4(address);
  if (destination == kNoAddress) return kNetworkFailed;
  if (!os.NetStart()) return kNetworkFailed;
  int count = kNetworkFailed;
  const Socket socket = os.SocketOpen();
  if (socket != kNoSocket) {
    count = ConnectSendReceive(os, socket, length, destination, port);
    os.SocketClose(socket);
  }
  os.NetStop();
  return count;
}

}  // namespace velnor

#include "link/tcp_link.h"

#include <cstring>

#include "link/frame.h"
#include "link/library_state.h"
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
    const int got = os.SocketReceive(socket, RecvBuf + count, kFrameSize - count,
                                     kReceiveTimeoutMs - static_cast<int>(elapsed));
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
  const ReplyShape shape = ClassifyReply(RecvBuf, count);
  if (shape == ReplyShape::kCutFrame || shape == ReplyShape::kCutResetAnswer) {
    std::memset(RecvBuf, 0, sizeof RecvBuf);
    return 0;
  }
  return count;
}

// Connects, sends the request and gathers the reply on an open socket.
int Converse(Os& os, Socket socket, int length, uint32_t address, uint16_t port) {
  if (!os.SocketSetTimeout(socket, SocketTimeout::kSend, kSendTimeoutMs)) return 0;
  if (!os.SocketSetTimeout(socket, SocketTimeout::kReceive, kReceiveTimeoutMs)) return 0;
  // No bind: the system picks the source address and the route to the reader.
  if (!os.SocketSetBlocking(socket, false)) return 0;
  os.SocketConnect(socket, address, port);
  if (!os.SocketWaitConnected(socket, kConnectWaitMs)) return 0;
  if (!os.SocketSetBlocking(socket, true)) return 0;
  if (os.SocketSend(socket, SendBuf, length) != length) return 0;
  return ReceiveReply(os, socket);
}
}  // namespace

int TCPExchange(int length, const char* address, uint16_t port) {
  if (address == nullptr || address[0] == '\0') return 0;
  Os& os = TheOs();
  const uint32_t destination = os.ParseIPv4(address);
  if (destination == kNoAddress) return 0;
  if (!os.NetStart()) return 0;
  int count = 0;
  const Socket socket = os.SocketOpen();
  if (socket != kNoSocket) {
    count = Converse(os, socket, length, destination, port);
    os.SocketClose(socket);
  }
  os.NetStop();
  return count;
}

}  // namespace velnor

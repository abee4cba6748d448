// Module-wide state shared by the links and the commands. Everything is zero
// at load and lives until unload.
#pragma once

#include <cstdint>

namespace velnor {

constexpr int kFrameSize = 280;

// The library's one frame buffer: the request, immediately followed by the
// reply. Every command overwrites both.
struct FrameBuffer {
  uint8_t SendBuf[kFrameSize];
  uint8_t RecvBuf[kFrameSize];
};
extern FrameBuffer FrameBuf;
inline auto& SendBuf = FrameBuf.SendBuf;
inline auto& RecvBuf = FrameBuf.RecvBuf;

// Readiness word: the library accepts reader commands while it is non-zero.
constexpr uint32_t kLinkOpen = 1;     // a serial or USB link is open
constexpr uint32_t kRoutesAdded = 2;  // a route was accepted since the last InitIPList
extern uint32_t CommFlags;

// 1 exactly while the open link is the USB link.
extern uint32_t UsbMode;

// Result of ExchangeFrame meaning "no reply"; any other value means the
// command judges RecvBuf.
constexpr int kNoReply = 2;

}  // namespace velnor

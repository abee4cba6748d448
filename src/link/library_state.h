// Every piece of module-wide state, grouped by the part of the library that
// owns it (each is defined in its owner's file). Everything is zero, closed or
// empty at load and lives until unload.
#pragma once

#include <cstdint>

#include "link/frame.h"
#include "link/os.h"
#include "link/usb_vendor.h"

namespace velnor {

// --- Frame exchange and readiness (link/library_state.cpp) ---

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

// --- Serial link (link/serial_link.cpp) ---

// The open port; nullptr whenever none is open. (Its two overlapped-I/O
// records belong to the Win32 port itself, in link/os_win32.cpp.)
extern SerialPort CommHandle;

// A reply that the last exchange gave up on, which the reader may still be
// sending: the next exchange waits for it first (SerialExchange). Cleared
// when the port closes.
struct LateSerialReply {
  bool pending;                      // the last exchange ended without a whole reply
  uint64_t untilMs;                  // MonotonicMs at which its wait ends: its budget again, counted from giving up
  int lastSeen;                      // the poll rule's remembered count when it gave up
  int gathered;                      // the bytes of the reply it had read
  uint8_t head[kFrameHeaderLength];  // their first bytes, which tell the reply's form
};
extern LateSerialReply LateReply;

// --- USB link (link/usb_link.cpp) ---

struct UsbLinkState {
  DynamicLibrary UsbLib;     // the loaded vendor library while UsbMode is 1
  SiFunctions UsbFunctions;  // its functions
  SiHandle UsbHandle;        // device 0
  int UsbStatus;             // status of the latest vendor call
  SiDword UsbDevCount;       // written by SI_GetNumDevices, never examined
};
extern UsbLinkState UsbLink;

// --- IP route list (link/ip_list.cpp) ---

constexpr int kMaxRoutes = 128;

struct RouteList {
  uint32_t IPMacNo[kMaxRoutes];  // low 8 bits of the registered number
  uint32_t IPCount;              // live routes, 0 to 128
  char* IPText[kMaxRoutes];      // the list's own copies; nullptr is empty
};
extern RouteList IPList;

// --- Reader commands (commands/command.cpp) ---

// Shadow of the reader control byte, one for the whole library: every control
// command sends all four features at once.
extern uint8_t CtrlByte;

// Brings all of the above back to the state of a freshly loaded library,
// closing any open link on the Os in use first. For tests and fuzzers, with
// UseOsForTesting (link/os.h).
void ResetLibraryForTesting();

}  // namespace velnor

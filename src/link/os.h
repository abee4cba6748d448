// The one seam between the link logic and the operating system.
//
// Everything the links need from the platform (serial port, clock and sleep,
// loading the vendor USB library, sockets) goes through Os. There is a Win32
// and a POSIX implementation; unit tests install a scripted fake with
// UseOsForTesting so the poll rules run without real devices or sleeping.
#pragma once

#include <cstdint>

namespace velnor {

using SerialPort = void*;      // nullptr: no port
using DynamicLibrary = void*;  // nullptr: not loaded
using Socket = intptr_t;       // kNoSocket: none
constexpr Socket kNoSocket = -1;
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;  // what inet_addr gives for bad text

enum class SocketTimeout { kSend, kReceive };

class Os {
 public:
  // One process-wide lock that every export holds for its whole duration, so
  // that calls from several host threads run one at a time, each whole, in
  // the order they came (link/call_queue.h). It needs no setup (nothing may
  // run at load) and is not recursive: code that one export shares with
  // another takes no lock of its own. While a thread holds it or waits for
  // it, the thread cannot be cancelled (POSIX); a child process made by
  // fork() starts with it free.
  //
  // LockCalls returns false, without the lock, only while the process is
  // ending and another thread holds the lock or waits for it: the ending has
  // killed that thread (Windows kills every other thread before the
  // DLL_PROCESS_DETACH that may call us), so waiting would never end.
  virtual bool LockCalls() = 0;
  virtual void UnlockCalls() = 0;
  // Takes the lock only when no call holds it or waits for it.
  virtual bool TryLockCalls() = 0;

  // Clock. An open serial or USB link waits its polls with SleepMs; it holds
  // the platform's precise wait, where one is needed, from OpenComm to
  // StopComm.
  virtual void HoldPollClock() = 0;
  virtual void ReleasePollClock() = 0;
  virtual void SleepMs(int ms) = 0;
  virtual uint64_t MonotonicMs() = 0;

  // Serial port. `name` is "COM<n>"; the platform decides which device that
  // is. SerialSetLine applies 19200 baud, 8 data bits, no parity, one stop bit
  // and makes the port carry every byte unchanged (no software flow control,
  // no byte replaced or dropped); what touches no byte stays as the port
  // reported it.
  virtual SerialPort SerialOpen(const char* name) = 0;
  virtual bool SerialSetLine(SerialPort port) = 0;
  virtual void SerialClose(SerialPort port) = 0;
  virtual void SerialPurge(SerialPort port) = 0;
  // Starts sending and returns at once; the outcome is not reported.
  virtual void SerialStartWrite(SerialPort port, const uint8_t* data, int length) = 0;
  // Bytes waiting in the input queue; 0 when the status cannot be read.
  virtual int SerialQueuedBytes(SerialPort port) = 0;
  // Reads up to `count` already-queued bytes; returns how many, 0 on failure.
  virtual int SerialRead(SerialPort port, uint8_t* into, int count) = 0;

  // The vendor's USB library, loaded from trusted places only. Loading,
  // freeing and looking up take the system's loader lock (Windows, Wine),
  // which a DLL's DllMain holds when it calls us: never call these while
  // holding the call lock.
  virtual DynamicLibrary LoadVendorLibrary() = 0;
  virtual void* FindFunction(DynamicLibrary library, const char* name) = 0;
  virtual void FreeVendorLibrary(DynamicLibrary library) = 0;

  // IPv4 stream sockets. NetStart/NetStop bracket every exchange (the
  // platform's socket library start and release; nothing on POSIX).
  virtual bool NetStart() = 0;
  virtual void NetStop() = 0;
  // inet_addr: the address in network byte order, kNoAddress when invalid.
  virtual uint32_t ParseIPv4(const char* text) = 0;
  virtual Socket SocketOpen() = 0;
  virtual bool SocketSetTimeout(Socket socket, SocketTimeout which, int ms) = 0;
  virtual bool SocketSetBlocking(Socket socket, bool blocking) = 0;
  // Starts connecting (the socket is non-blocking); the result is not tested.
  virtual void SocketConnect(Socket socket, uint32_t address, uint16_t port) = 0;
  // True once the connection is established within `ms`.
  virtual bool SocketWaitConnected(Socket socket, int ms) = 0;
  // One send call: the number of bytes sent, or -1.
  virtual int SocketSend(Socket socket, const uint8_t* data, int length) = 0;
  // Waits up to `ms` for data, then one receive call: the bytes received,
  // 0 when the peer closed the connection, -1 on error or time-out.
  virtual int SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) = 0;
  virtual void SocketClose(Socket socket) = 0;

 protected:
  ~Os() = default;
};

// The Os in use: the platform's own unless a test installed another.
Os& TheOs();
// Installs a fake (nullptr restores the platform's Os).
void UseOsForTesting(Os* os);
// The platform implementation, defined in os_win32.cpp or os_posix.cpp.
Os& PlatformOs();

}  // namespace velnor

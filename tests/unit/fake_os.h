// A scripted stand-in for the operating system, so the link logic runs in
// unit tests without devices, network or real sleeping. Every call is logged
// as a short text; time passes only when the code sleeps or waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "link/os.h"

namespace velnor::testing {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* data, size_t size);
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// One piece of a network reply: it arrives `afterMs` after the previous one
// (or after receiving began).
struct Piece {
  int afterMs;
  Bytes bytes;
};

class FakeOs final : public Os {
 public:
  FakeOs();
  ~FakeOs();

  std::vector<std::string> log;
  uint64_t nowMs = 0;
  int sleptMs = 0;

  // --- serial port ---
  bool serialOpenFails = false;
  bool serialSetLineFails = false;
  bool serialReadFails = false;
  std::string openedPortName;
  bool serialOpen = false;
  int serialOpens = 0;
  // Counts returned by successive status reads; once used up, the count is
  // the size of the pending reply.
  std::deque<int> queuedScript;
  // The reader: given a request, the reply it sends (empty: silence).
  std::function<Bytes(const Bytes&)> serialReader;
  // A reply in pieces instead: each piece joins the input queue at the
  // status read of that number after the write (1 is the first poll).
  struct SerialPiece {
    int atPoll;
    Bytes bytes;
  };
  std::deque<SerialPiece> serialPieces;
  int serialPollsSinceWrite = 0;
  Bytes pendingReply;
  std::vector<Bytes> serialWrites;

  // --- vendor USB library ---
  bool vendorMissing = false;
  std::set<std::string> missingFunctions;
  // Status each function returns (default 0); a queue is used first, then the
  // fixed value.
  std::map<std::string, int> usbStatus;
  std::map<std::string, std::deque<int>> usbStatusScript;
  // What SI_GetProductString writes (with its terminator).
  std::string productText = "USB reader";
  int libraryLoads = 0;
  int libraryFrees = 0;
  int nextHandle = 100;
  // Bytes that arrive in the device queue before each SI_CheckRXQueue call,
  // one element per call.
  std::deque<Bytes> usbArrivals;
  // Bytes waiting in the device queue.
  Bytes usbQueue;
  // Bytes that join the queue at every SI_CheckRXQueue, as from a reader
  // that never stops sending, and the time each SI_Read takes.
  Bytes usbStream;
  int usbReadMs = 0;
  // When set, SI_CheckRXQueue reports this count instead of the queue size.
  int usbReportedWaiting = -1;
  // Counts that successive SI_Read calls report instead of the bytes they
  // gave (-1: the true count); once used up, the true count.
  std::deque<int64_t> usbReadReports;
  // The device: given a request in USB form, its reply in USB form, which
  // arrives before the next SI_CheckRXQueue.
  std::function<Bytes(const Bytes&)> usbReader;
  std::vector<Bytes> usbWrites;

  // --- network ---
  bool netStartFails = false;
  bool socketOpenFails = false;
  bool sendTimeoutFails = false;
  bool receiveTimeoutFails = false;
  bool nonBlockingFails = false;  // the switch to non-blocking mode
  bool blockingFails = false;     // the switch back to blocking mode
  bool connectFails = false;
  int sendShortBy = 0;
  // Reply pieces of the next connection; when they run out the peer either
  // closes (peerCloses) or stays silent.
  std::deque<Piece> pieces;
  bool peerCloses = false;
  // The network reader: given a request, one reply piece (empty: silence).
  std::function<Bytes(const Bytes&)> networkReader;
  std::vector<Bytes> networkSends;
  std::vector<std::string> connectedTo;  // "a.b.c.d:port"
  int openSockets = 0;
  int netStarted = 0;  // starts minus stops

  // Calls matching a prefix, in order.
  std::vector<std::string> Calls(const std::string& prefix) const;

  bool pollClockHeld = false;

  // The call lock: how often it was taken, how deep it went, and the size of
  // the log when it was last taken and last given back.
  int callLocks = 0;
  int callLockDepth = 0;
  int deepestCallLock = 0;
  size_t logSizeAtLock = 0;
  size_t logSizeAtUnlock = 0;

  // Os
  void LockCalls() override;
  void UnlockCalls() override;
  void HoldPollClock() override;
  void ReleasePollClock() override;
  void SleepMs(int ms) override;
  uint64_t MonotonicMs() override;
  SerialPort SerialOpen(const char* name) override;
  bool SerialSetLine(SerialPort port) override;
  void SerialClose(SerialPort port) override;
  void SerialPurge(SerialPort port) override;
  void SerialStartWrite(SerialPort port, const uint8_t* data, int length) override;
  int SerialQueuedBytes(SerialPort port) override;
  int SerialRead(SerialPort port, uint8_t* into, int count) override;
  DynamicLibrary LoadVendorLibrary() override;
  void* FindFunction(DynamicLibrary library, const char* name) override;
  void FreeVendorLibrary(DynamicLibrary library) override;
  bool NetStart() override;
  void NetStop() override;
  uint32_t ParseIPv4(const char* text) override;
  Socket SocketOpen() override;
  bool SocketSetTimeout(Socket socket, SocketTimeout which, int ms) override;
  bool SocketSetBlocking(Socket socket, bool blocking) override;
  void SocketConnect(Socket socket, uint32_t address, uint16_t port) override;
  bool SocketWaitConnected(Socket socket, int ms) override;
  int SocketSend(Socket socket, const uint8_t* data, int length) override;
  int SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) override;
  void SocketClose(Socket socket) override;

  // Vendor functions, reached through FindFunction.
  int UsbCall(const std::string& name, const std::string& args);
};

}  // namespace velnor::testing

// The simulated operating system under the unit tests and the fuzzers: one
// model of the serial port, the vendor's USB library, the network and time,
// installed in place of the platform's Os (UseOsForTesting). Time passes only
// when the library sleeps or waits, so nothing really sleeps.
//
// What the devices and the network do is decided at fixed points (the
// Decisions below). By default the script fields decide, as a unit test sets
// them; the fuzzers read every decision from their input instead
// (fuzz/fuzz_os.h), so a fuzz input is one more way to write the script.
//
// The fake also holds the library to the rules any operating system or vendor
// library would: ports, sockets and the vendor library used only while open
// or loaded and given back once, every read into the room the library has in
// RecvBuf, exports never inside one another, and the vendor library never
// loaded, looked up or freed under the call lock (on Windows that takes the
// loader lock, which a DllMain that calls us holds). A broken rule is reported
// through `onViolation` (by default the process stops), and the call that
// broke it fails without touching memory.
//
// It is compiled into each of its users against their own build of the
// library (tests/CMakeLists.txt, fuzz/CMakeLists.txt), since it reaches the
// library's frame buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frames.h"
#include "link/os.h"
#include "link/usb_vendor.h"

namespace velnor::support {

// One piece of a network reply: it arrives `afterMs` after the previous one
// (or after receiving began).
struct Piece {
  uint64_t afterMs;
  Bytes bytes;
};

// One piece of a serial reply: it reaches the input queue `atPoll` poll
// intervals (10 ms) after the request was written, so the status read of
// that number is the first to count it. The reader finishes every reply it
// started: a purge drops only what has arrived, and a new request does not
// stop a reply still on its way.
struct SerialPiece {
  int atPoll;
  Bytes bytes;
};

// How a network peer ends once its pieces are sent.
enum class PeerEnd { kStaysSilent, kCloses, kResets };

struct PeerAnswer {
  std::vector<Piece> pieces;
  PeerEnd end = PeerEnd::kStaysSilent;
};

// The longest product text the vendor library writes.
constexpr size_t kLongestProductText = 256;

class FakeOs : public Os {
 public:
  FakeOs();
  virtual ~FakeOs();

  // --- records ---
  // Every call as a short text ("serial write 10 07 52 0a"), while
  // `recording`; so are the requests and connections listed below.
  std::vector<std::string> log;
  bool recording = true;
  uint64_t nowMs = 0;
  int sleptMs = 0;
  // Calls in the log matching a prefix, in order.
  std::vector<std::string> Calls(const std::string& prefix) const;
  // Called with what went wrong when the library breaks a rule of the OS.
  void (*onViolation)(const char* what) = nullptr;

  // The call lock: how often it was taken, how deep it went, and the size of
  // the log when it was last taken and last given back. With
  // `lockHeldByKilledThread`, no call is let in: the process is ending, and
  // the ending killed a thread that held the lock.
  bool lockHeldByKilledThread = false;
  int callLocks = 0;
  int callLockDepth = 0;
  int deepestCallLock = 0;
  size_t logSizeAtLock = 0;
  size_t logSizeAtUnlock = 0;
  bool pollClockHeld = false;

  // --- serial port ---
  bool serialOpenFails = false;
  bool serialSetLineFails = false;
  bool serialReadFails = false;
  std::string openedPortName;
  bool serialOpen = false;
  // Counts returned by successive status reads instead of the bytes waiting.
  std::deque<int> queuedScript;
  // The reader: given a request, the reply it sends at once (empty: silence).
  std::function<Bytes(const Bytes&)> serialReader;
  // The next reply in pieces instead (or as well), used up by the next write.
  std::vector<SerialPiece> serialPieces;
  // A reader that times its replies: given a request, the pieces it sends
  // (as well as serialReader's reply).
  std::function<std::vector<SerialPiece>(const Bytes&)> serialTimedReader;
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
  // Loads and frees of the vendor library; it is loaded while there are more
  // loads than frees.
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
  // Every request written, in USB form.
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
  // Reply pieces of the next connection, used up by its send; when they run
  // out the peer either closes (peerCloses) or stays silent.
  std::vector<Piece> pieces;
  bool peerCloses = false;
  // The network reader: given a request, one reply piece (empty: silence).
  std::function<Bytes(const Bytes&)> networkReader;
  std::vector<Bytes> networkSends;
  std::vector<std::string> connectedTo;  // "a.b.c.d:port"
  int openSockets = 0;
  int netStarted = 0;  // starts minus stops
  // The current connection: the bytes its peer delivered, whether the peer
  // closed or reset, and when receiving began (once the request was sent).
  Bytes delivered;
  bool peerEnded = false;
  bool receiving = false;
  uint64_t receiveStartMs = 0;

  // --- Os ---
  bool LockCalls() override;
  void UnlockCalls() override;
  bool TryLockCalls() override;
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

  // The vendor functions, reached through FindFunction: each is called only
  // while VendorLoaded.
  bool VendorLoaded();
  int VendorGetNumDevices(SiDword* count);
  int VendorGetProductString(SiDword device, void* text, SiDword options);
  int VendorOpen(SiDword device, SiHandle* handle);
  int VendorSetTimeouts(SiDword readMs, SiDword writeMs);
  int VendorCheckRXQueue(SiHandle handle, SiDword* waiting, SiDword* queueStatus);
  int VendorRead(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped);
  int VendorWrite(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped);
  int VendorClose(SiHandle handle);

 protected:
  // --- Decisions: what the outside world does, by default as scripted ---
  // The serial reader's reply to a request just written.
  virtual std::vector<SerialPiece> SerialReply(const Bytes& request);
  virtual bool VendorLoads();
  // The status a vendor function returns.
  virtual int VendorStatus(SiFunction call);
  // The bytes SI_GetProductString writes (at most kLongestProductText).
  virtual Bytes ProductText();
  // Bytes that reach the device queue before a SI_CheckRXQueue.
  virtual Bytes UsbArrivals();
  // The count SI_CheckRXQueue reports, with `waiting` bytes in the queue.
  virtual uint32_t UsbReportedWaiting(uint32_t waiting);
  // The queue status SI_CheckRXQueue reports beside that count.
  virtual uint32_t UsbQueueStatus(uint32_t reportedWaiting);
  // The count SI_Read reports when it took `took` of the `asked` bytes into
  // `into`.
  virtual uint32_t UsbReportedRead(const uint8_t* into, uint32_t asked, uint32_t took);
  // The device received a request in USB form (`status`: SI_Write's).
  virtual void UsbDeviceReceives(const Bytes& request, int status);
  virtual bool Connects();
  // How many bytes of a request one send leaves unsent.
  virtual int SendShortBy(const Bytes& request);
  // What the peer answers to a request sent whole or in part.
  virtual PeerAnswer AnswerTo(const Bytes& request);

  // Pieces of earlier serial replies still on their way, timed from now: each
  // is counted first by the status read `atPoll` polls from now.
  std::vector<SerialPiece> SerialStillComing() const;

  // Reports a broken rule unless `ok`; returns `ok`.
  bool Expect(bool ok, const char* what);
  void Log(const char* line);

 private:
  // Moves the pieces due by now into the input queue.
  void SerialArrivals();

  // A piece of a serial reply on its way: it joins the input queue at atMs.
  struct InFlight {
    uint64_t atMs;
    Bytes bytes;
  };
  Bytes serialWaiting_;
  std::vector<InFlight> serialInFlight_;  // in the order of arrival
  std::vector<Piece> peerPieces_;
  PeerEnd peerEnd_ = PeerEnd::kStaysSilent;
};

}  // namespace velnor::support

#include "fake_os.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/library_state.h"

namespace velnor::support {

namespace {

FakeOs* current = nullptr;
const SerialPort kPort = reinterpret_cast<SerialPort>(0x5E7);
const DynamicLibrary kLibrary = reinterpret_cast<DynamicLibrary>(0x11B);
constexpr Socket kSocket = 7;
// The serial reader's clock: a piece at poll n arrives n of these after the
// write.
constexpr uint64_t kPollMs = 10;

// memcpy that accepts the null data of an empty vector.
void Copy(void* into, const uint8_t* from, size_t count) {
  if (count > 0) std::memcpy(into, from, count);
}

// The bytes [into, into + count) lie inside RecvBuf: the library may hand out
// only room that it has.
bool InsideRecvBuf(const void* into, uint64_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(into);
  const uint8_t* end = RecvBuf + kFrameSize;
  return p >= RecvBuf && p <= end && count <= static_cast<uint64_t>(end - p);
}

std::string Num(uint64_t value) { return std::to_string(value); }
std::string HandleText(SiHandle handle) { return "h" + std::to_string(reinterpret_cast<intptr_t>(handle)); }

std::string AddressText(uint32_t address) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// The functions the fake vendor library exports, in kSiFunctionNames order;
// each works only while the library is loaded, and fails otherwise.
constexpr int kNotLoaded = -1;
int SI_CALL GetNumDevices(SiDword* count) {
  return current->VendorLoaded() ? current->VendorGetNumDevices(count) : kNotLoaded;
}
int SI_CALL GetProductString(SiDword device, void* text, SiDword options) {
  return current->VendorLoaded() ? current->VendorGetProductString(device, text, options) : kNotLoaded;
}
int SI_CALL Open(SiDword device, SiHandle* handle) {
  return current->VendorLoaded() ? current->VendorOpen(device, handle) : kNotLoaded;
}
int SI_CALL SetTimeouts(SiDword readMs, SiDword writeMs) {
  return current->VendorLoaded() ? current->VendorSetTimeouts(readMs, writeMs) : kNotLoaded;
}
int SI_CALL CheckRXQueue(SiHandle handle, SiDword* waiting, SiDword* queueStatus) {
  return current->VendorLoaded() ? current->VendorCheckRXQueue(handle, waiting, queueStatus) : kNotLoaded;
}
int SI_CALL Read(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped) {
  return current->VendorLoaded() ? current->VendorRead(handle, into, count, got, overlapped) : kNotLoaded;
}
int SI_CALL Write(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped) {
  return current->VendorLoaded() ? current->VendorWrite(handle, from, count, written, overlapped) : kNotLoaded;
}
int SI_CALL Close(SiHandle handle) { return current->VendorLoaded() ? current->VendorClose(handle) : kNotLoaded; }

// Each through its pointer type, so that a function of another type does not
// compile.
void* const kVendorFunctions[kSiFunctionCount] = {
    reinterpret_cast<void*>(SiGetNumDevicesFn{&GetNumDevices}),
    reinterpret_cast<void*>(SiGetProductStringFn{&GetProductString}),
    reinterpret_cast<void*>(SiOpenFn{&Open}),
    reinterpret_cast<void*>(SiSetTimeoutsFn{&SetTimeouts}),
    reinterpret_cast<void*>(SiCheckRXQueueFn{&CheckRXQueue}),
    reinterpret_cast<void*>(SiReadFn{&Read}),
    reinterpret_cast<void*>(SiWriteFn{&Write}),
    reinterpret_cast<void*>(SiCloseFn{&Close}),
};

}  // namespace

FakeOs::FakeOs() { current = this; }
FakeOs::~FakeOs() { current = nullptr; }

std::vector<std::string> FakeOs::Calls(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& call : log) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

bool FakeOs::Expect(bool ok, const char* what) {
  if (ok) return true;
  if (onViolation != nullptr) {
    onViolation(what);
  } else {
    std::fprintf(stderr, "fake OS: %s\n", what);
    std::abort();
  }
  return false;
}

void FakeOs::Log(const char* line) {
  if (recording) log.emplace_back(line);
}

// Not logged: the call sequences of the links are what the log shows.
bool FakeOs::LockCalls() {
  if (lockHeldByKilledThread) return false;
  ++callLocks;
  deepestCallLock = std::max(deepestCallLock, ++callLockDepth);
  logSizeAtLock = log.size();
  Expect(callLockDepth == 1, "an export called inside another");
  return true;
}

bool FakeOs::TryLockCalls() {
  if (callLockDepth > 0 || lockHeldByKilledThread) return false;
  return LockCalls();
}

void FakeOs::UnlockCalls() {
  --callLockDepth;
  logSizeAtUnlock = log.size();
  Expect(callLockDepth == 0, "the call lock given back without being held");
}

void FakeOs::HoldPollClock() { pollClockHeld = true; }
void FakeOs::ReleasePollClock() { pollClockHeld = false; }

void FakeOs::SleepMs(int ms) {
  if (recording) log.push_back("sleep " + std::to_string(ms));
  nowMs += static_cast<uint64_t>(ms);
  sleptMs += ms;
}

uint64_t FakeOs::MonotonicMs() { return nowMs; }

// --- serial port ---

SerialPort FakeOs::SerialOpen(const char* name) {
  if (!Expect(name != nullptr && std::strncmp(name, "COM", 3) == 0, "a serial port name other than COM<n>")) {
    return nullptr;
  }
  if (recording) log.push_back(std::string("serial open ") + name);
  openedPortName = name;
  if (!Expect(!serialOpen, "a serial port opened while one is open") || serialOpenFails) return nullptr;
  serialOpen = true;
  return kPort;
}

bool FakeOs::SerialSetLine(SerialPort port) {
  Log("serial line");
  return Expect(port == kPort && serialOpen, "the line set on a port that is not open") && !serialSetLineFails;
}

void FakeOs::SerialClose(SerialPort port) {
  Log("serial close");
  if (Expect(port == kPort && serialOpen, "a serial port closed that is not open")) serialOpen = false;
}

void FakeOs::SerialPurge(SerialPort port) {
  Log("serial purge");
  Expect(port == kPort && serialOpen, "a port purged that is not open");
  // What has arrived by now is dropped; a reply still on its way comes all
  // the same, as from a reader that finishes every reply it started.
  SerialArrivals();
  serialWaiting_.clear();
}

void FakeOs::SerialStartWrite(SerialPort port, const uint8_t* data, int length) {
  if (!Expect(port == kPort && serialOpen && data != nullptr && length >= 0, "a write to a port that is not open")) {
    return;
  }
  const Bytes request(data, data + length);
  if (recording) log.push_back("serial write " + Hex(request));
  if (recording) serialWrites.push_back(request);
  // The reply joins whatever is still on its way, in the order of arrival.
  for (SerialPiece& piece : SerialReply(request)) {
    const uint64_t at = nowMs + static_cast<uint64_t>(piece.atPoll > 0 ? piece.atPoll : 0) * kPollMs;
    auto later = std::upper_bound(serialInFlight_.begin(), serialInFlight_.end(), at,
                                  [](uint64_t time, const InFlight& f) { return time < f.atMs; });
    serialInFlight_.insert(later, InFlight{at, std::move(piece.bytes)});
  }
}

std::vector<SerialPiece> FakeOs::SerialStillComing() const {
  std::vector<SerialPiece> coming;
  for (const InFlight& piece : serialInFlight_) {
    if (piece.atMs <= nowMs) continue;
    coming.push_back({static_cast<int>((piece.atMs - nowMs + kPollMs - 1) / kPollMs), piece.bytes});
  }
  return coming;
}

void FakeOs::SerialArrivals() {
  size_t arrived = 0;
  for (; arrived < serialInFlight_.size() && serialInFlight_[arrived].atMs <= nowMs; ++arrived) {
    const Bytes& piece = serialInFlight_[arrived].bytes;
    serialWaiting_.insert(serialWaiting_.end(), piece.begin(), piece.end());
  }
  serialInFlight_.erase(serialInFlight_.begin(), serialInFlight_.begin() + static_cast<std::ptrdiff_t>(arrived));
}

int FakeOs::SerialQueuedBytes(SerialPort port) {
  if (!Expect(port == kPort && serialOpen, "the queue of a port that is not open")) return 0;
  SerialArrivals();
  int count = static_cast<int>(serialWaiting_.size());
  if (!queuedScript.empty()) {
    count = queuedScript.front();
    queuedScript.pop_front();
  }
  if (recording) log.push_back("serial queued " + std::to_string(count));
  return count;
}

int FakeOs::SerialRead(SerialPort port, uint8_t* into, int count) {
  if (recording) log.push_back("serial read " + std::to_string(count));
  if (!Expect(port == kPort && serialOpen, "a read from a port that is not open") ||
      !Expect(count > 0 && InsideRecvBuf(into, static_cast<uint64_t>(count)), "a serial read outside RecvBuf") ||
      serialReadFails) {
    return 0;
  }
  const int take = std::min<int>(count, static_cast<int>(serialWaiting_.size()));
  Copy(into, serialWaiting_.data(), static_cast<size_t>(take));
  serialWaiting_.erase(serialWaiting_.begin(), serialWaiting_.begin() + take);
  return take;
}

// --- vendor USB library ---

// Loads are counted, as the system counts them: the library stays loaded
// until every load is matched by a free.
DynamicLibrary FakeOs::LoadVendorLibrary() {
  Log("usb load");
  if (!Expect(callLockDepth == 0, "the vendor library loaded under the call lock") || !VendorLoads()) return nullptr;
  ++libraryLoads;
  return kLibrary;
}

void* FakeOs::FindFunction(DynamicLibrary library, const char* name) {
  if (recording) log.push_back(std::string("usb lookup ") + name);
  if (!Expect(library == kLibrary && libraryLoads > libraryFrees, "a function looked up in no loaded library") ||
      !Expect(callLockDepth == 0, "a vendor function looked up under the call lock") ||
      (!missingFunctions.empty() && missingFunctions.count(name) != 0)) {
    return nullptr;
  }
  for (int i = 0; i < kSiFunctionCount; ++i) {
    if (std::strcmp(name, kSiFunctionNames[i]) == 0) return kVendorFunctions[i];
  }
  return nullptr;
}

void FakeOs::FreeVendorLibrary(DynamicLibrary library) {
  Log("usb free");
  if (Expect(library == kLibrary && libraryLoads > libraryFrees, "a vendor library freed that is not loaded") &&
      Expect(callLockDepth == 0, "the vendor library freed under the call lock")) {
    ++libraryFrees;
  }
}

bool FakeOs::VendorLoaded() {
  return Expect(libraryLoads > libraryFrees, "a vendor function called while the library is not loaded");
}

int FakeOs::VendorGetNumDevices(SiDword* count) {
  Log("SI_GetNumDevices");
  const int status = VendorStatus(SiFunction::kGetNumDevices);
  if (Expect(count != nullptr, "SI_GetNumDevices without a count")) *count = 1;
  return status;
}

int FakeOs::VendorGetProductString(SiDword device, void* text, SiDword options) {
  if (recording) log.push_back("SI_GetProductString " + Num(device) + " " + Num(options));
  const int status = VendorStatus(SiFunction::kGetProductString);
  if (!Expect(device == 0, "a device other than the one there is") ||
      !Expect(InsideRecvBuf(text, kLongestProductText), "a product text outside RecvBuf")) {
    return status;
  }
  Bytes written = ProductText();
  if (written.size() > kLongestProductText) written.resize(kLongestProductText);
  Copy(text, written.data(), written.size());
  return status;
}

int FakeOs::VendorOpen(SiDword device, SiHandle* handle) {
  if (recording) log.push_back("SI_Open " + Num(device));
  const int status = VendorStatus(SiFunction::kOpen);
  if (Expect(device == 0 && handle != nullptr, "SI_Open of another device, or without a handle") && status == 0) {
    *handle = reinterpret_cast<SiHandle>(static_cast<intptr_t>(nextHandle++));
  }
  return status;
}

int FakeOs::VendorSetTimeouts(SiDword readMs, SiDword writeMs) {
  if (recording) log.push_back("SI_SetTimeouts " + Num(readMs) + " " + Num(writeMs));
  return VendorStatus(SiFunction::kSetTimeouts);
}

int FakeOs::VendorCheckRXQueue(SiHandle handle, SiDword* waiting, SiDword* queueStatus) {
  if (recording) log.push_back("SI_CheckRXQueue " + HandleText(handle));
  const int status = VendorStatus(SiFunction::kCheckRXQueue);
  if (!Expect(waiting != nullptr && queueStatus != nullptr, "SI_CheckRXQueue without its outputs")) return status;
  const Bytes arriving = UsbArrivals();
  usbQueue.insert(usbQueue.end(), arriving.begin(), arriving.end());
  usbQueue.insert(usbQueue.end(), usbStream.begin(), usbStream.end());
  *waiting = UsbReportedWaiting(static_cast<uint32_t>(usbQueue.size()));
  *queueStatus = UsbQueueStatus(*waiting);
  return status;
}

int FakeOs::VendorRead(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped) {
  if (recording) log.push_back("SI_Read " + HandleText(handle) + " " + Num(count));
  const int status = VendorStatus(SiFunction::kRead);
  // A vendor library may fill all `count` bytes it was given.
  if (!Expect(got != nullptr && overlapped == nullptr, "SI_Read without a count read, or overlapped") ||
      !Expect(InsideRecvBuf(into, count), "SI_Read outside RecvBuf")) {
    return status;
  }
  nowMs += static_cast<uint64_t>(usbReadMs);
  const uint32_t take = std::min<uint32_t>(count, static_cast<uint32_t>(usbQueue.size()));
  Copy(into, usbQueue.data(), take);
  usbQueue.erase(usbQueue.begin(), usbQueue.begin() + take);
  *got = UsbReportedRead(static_cast<const uint8_t*>(into), count, take);
  return status;
}

int FakeOs::VendorWrite(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped) {
  const Bytes request(static_cast<uint8_t*>(from), static_cast<uint8_t*>(from) + (from != nullptr ? count : 0));
  if (recording) log.push_back("SI_Write " + HandleText(handle) + " " + Hex(request));
  const int status = VendorStatus(SiFunction::kWrite);
  if (!Expect(from != nullptr && written != nullptr && overlapped == nullptr,
              "SI_Write without its bytes or a count written, or overlapped")) {
    return status;
  }
  if (recording) usbWrites.push_back(request);
  *written = count;
  UsbDeviceReceives(request, status);
  return status;
}

int FakeOs::VendorClose(SiHandle handle) {
  if (recording) log.push_back("SI_Close " + HandleText(handle));
  return VendorStatus(SiFunction::kClose);
}

// --- network ---

bool FakeOs::NetStart() {
  Log("net start");
  if (netStartFails) return false;
  ++netStarted;
  return true;
}

void FakeOs::NetStop() {
  Log("net stop");
  // The socket goes first.
  Expect(netStarted == 1 && openSockets == 0, "the socket library released with a socket open, or not started");
  --netStarted;
}

uint32_t FakeOs::ParseIPv4(const char* text) { return PlatformOs().ParseIPv4(text); }

Socket FakeOs::SocketOpen() {
  Log("socket open");
  if (!Expect(netStarted == 1 && openSockets == 0, "a socket opened outside the socket library, or beside another") ||
      socketOpenFails) {
    return kNoSocket;
  }
  ++openSockets;
  return kSocket;
}

bool FakeOs::SocketSetTimeout(Socket socket, SocketTimeout which, int ms) {
  const bool send = which == SocketTimeout::kSend;
  if (recording) log.push_back(std::string("socket timeout ") + (send ? "send " : "receive ") + std::to_string(ms));
  return Expect(socket == kSocket && openSockets == 1 && ms > 0, "a time-out of no time, or on no socket") &&
         !(send ? sendTimeoutFails : receiveTimeoutFails);
}

bool FakeOs::SocketSetBlocking(Socket socket, bool blocking) {
  Log(blocking ? "socket blocking" : "socket non-blocking");
  return Expect(socket == kSocket && openSockets == 1, "blocking mode set on no socket") &&
         (blocking ? !blockingFails : !nonBlockingFails);
}

void FakeOs::SocketConnect(Socket socket, uint32_t address, uint16_t port) {
  if (recording) {
    const std::string peer = AddressText(address) + ":" + std::to_string(port);
    log.push_back("socket connect " + peer);
    connectedTo.push_back(peer);
  }
  Expect(socket == kSocket && openSockets == 1, "a connection from no socket");
  delivered.clear();
  peerEnded = false;
  receiving = false;
}

bool FakeOs::SocketWaitConnected(Socket socket, int ms) {
  if (recording) log.push_back("socket wait " + std::to_string(ms));
  if (!Expect(socket == kSocket && openSockets == 1, "a wait on no socket")) return false;
  if (Connects()) return true;
  nowMs += static_cast<uint64_t>(ms);
  return false;
}

int FakeOs::SocketSend(Socket socket, const uint8_t* data, int length) {
  if (!Expect(socket == kSocket && openSockets == 1 && data != nullptr && length >= 0, "a send on no socket")) {
    return -1;
  }
  const Bytes request(data, data + length);
  if (recording) log.push_back("socket send " + Hex(request));
  if (recording) networkSends.push_back(request);
  const int shortBy = SendShortBy(request);
  PeerAnswer answer = AnswerTo(request);
  peerPieces_ = std::move(answer.pieces);
  peerEnd_ = answer.end;
  if (shortBy != 0) return length - shortBy;
  receiving = true;
  receiveStartMs = nowMs;
  return length;
}

int FakeOs::SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) {
  if (recording) log.push_back("socket receive " + std::to_string(capacity) + " " + std::to_string(ms));
  if (!Expect(socket == kSocket && openSockets == 1, "a receive on no socket") ||
      !Expect(capacity > 0 && InsideRecvBuf(into, static_cast<uint64_t>(capacity)), "a receive outside RecvBuf")) {
    return -1;
  }
  if (peerPieces_.empty()) {
    if (peerEnd_ == PeerEnd::kStaysSilent) {
      nowMs += static_cast<uint64_t>(ms);
      return -1;
    }
    peerEnded = true;
    return peerEnd_ == PeerEnd::kCloses ? 0 : -1;
  }
  Piece& next = peerPieces_.front();
  if (next.afterMs > static_cast<uint64_t>(ms)) {
    next.afterMs -= static_cast<uint64_t>(ms);
    nowMs += static_cast<uint64_t>(ms);
    return -1;
  }
  nowMs += next.afterMs;
  next.afterMs = 0;
  const int take = std::min<int>(capacity, static_cast<int>(next.bytes.size()));
  Copy(into, next.bytes.data(), static_cast<size_t>(take));
  delivered.insert(delivered.end(), next.bytes.begin(), next.bytes.begin() + take);
  next.bytes.erase(next.bytes.begin(), next.bytes.begin() + take);
  if (next.bytes.empty()) peerPieces_.erase(peerPieces_.begin());
  return take;
}

void FakeOs::SocketClose(Socket socket) {
  Log("socket close");
  if (Expect(socket == kSocket && openSockets == 1, "a socket closed that is not open")) --openSockets;
}

// --- decisions, as scripted ---

std::vector<SerialPiece> FakeOs::SerialReply(const Bytes& request) {
  std::vector<SerialPiece> reply;
  if (serialReader) {
    Bytes bytes = serialReader(request);
    if (!bytes.empty()) reply.push_back({1, std::move(bytes)});
  }
  if (serialTimedReader) {
    const std::vector<SerialPiece> timed = serialTimedReader(request);
    reply.insert(reply.end(), timed.begin(), timed.end());
  }
  reply.insert(reply.end(), serialPieces.begin(), serialPieces.end());
  serialPieces.clear();
  return reply;
}

bool FakeOs::VendorLoads() { return !vendorMissing; }

int FakeOs::VendorStatus(SiFunction call) {
  const std::string name = SiFunctionName(call);
  auto scripted = usbStatusScript.find(name);
  if (scripted != usbStatusScript.end() && !scripted->second.empty()) {
    const int status = scripted->second.front();
    scripted->second.pop_front();
    return status;
  }
  const auto fixed = usbStatus.find(name);
  return fixed == usbStatus.end() ? 0 : fixed->second;
}

Bytes FakeOs::ProductText() {
  Bytes text(productText.begin(), productText.end());
  text.push_back(0);
  return text;
}

Bytes FakeOs::UsbArrivals() {
  if (usbArrivals.empty()) return {};
  Bytes arriving = std::move(usbArrivals.front());
  usbArrivals.pop_front();
  return arriving;
}

uint32_t FakeOs::UsbReportedWaiting(uint32_t waiting) {
  return usbReportedWaiting >= 0 ? static_cast<uint32_t>(usbReportedWaiting) : waiting;
}

uint32_t FakeOs::UsbQueueStatus(uint32_t reportedWaiting) { return reportedWaiting > 0 ? kSiRxReady : 0; }

uint32_t FakeOs::UsbReportedRead(const uint8_t*, uint32_t, uint32_t took) {
  if (usbReadReports.empty()) return took;
  const int64_t reported = usbReadReports.front();
  usbReadReports.pop_front();
  return reported >= 0 ? static_cast<uint32_t>(reported) : took;
}

void FakeOs::UsbDeviceReceives(const Bytes& request, int status) {
  if (status != 0 || !usbReader) return;
  Bytes reply = usbReader(request);
  if (!reply.empty()) usbArrivals.push_front(std::move(reply));
}

bool FakeOs::Connects() { return !connectFails; }

int FakeOs::SendShortBy(const Bytes&) { return sendShortBy; }

PeerAnswer FakeOs::AnswerTo(const Bytes& request) {
  PeerAnswer answer;
  answer.pieces = std::move(pieces);
  pieces.clear();
  if (networkReader) {
    Bytes reply = networkReader(request);
    if (!reply.empty()) answer.pieces.push_back({0, std::move(reply)});
  }
  answer.end = peerCloses ? PeerEnd::kCloses : PeerEnd::kStaysSilent;
  return answer;
}

}  // namespace velnor::support

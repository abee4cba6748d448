#include "fake_os.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/usb_vendor.h"

namespace velnor::testing {

namespace {

FakeOs* current = nullptr;
const SerialPort kFakePort = reinterpret_cast<SerialPort>(0x5E7);
const DynamicLibrary kFakeLibrary = reinterpret_cast<DynamicLibrary>(0x11B);

std::string Num(uint64_t value) { return std::to_string(value); }

// --- the vendor functions the fake library exports ---
int SI_CALL FakeGetNumDevices(SiDword* count) {
  const int status = current->UsbCall("SI_GetNumDevices", "");
  *count = 1;
  return status;
}

int SI_CALL FakeGetProductString(SiDword device, void* text, SiDword options) {
  const int status = current->UsbCall("SI_GetProductString", Num(device) + " " + Num(options));
  std::memcpy(text, current->productText.c_str(), current->productText.size() + 1);
  return status;
}

int SI_CALL FakeOpen(SiDword device, SiHandle* handle) {
  const int status = current->UsbCall("SI_Open", Num(device));
  if (status == 0) *handle = reinterpret_cast<SiHandle>(static_cast<intptr_t>(current->nextHandle++));
  return status;
}

int SI_CALL FakeSetTimeouts(SiDword readMs, SiDword writeMs) {
  return current->UsbCall("SI_SetTimeouts", Num(readMs) + " " + Num(writeMs));
}

std::string HandleText(SiHandle handle) { return "h" + std::to_string(reinterpret_cast<intptr_t>(handle)); }

int SI_CALL FakeCheckRXQueue(SiHandle handle, SiDword* waiting, SiDword* queueStatus) {
  FakeOs& os = *current;
  if (!os.usbArrivals.empty()) {
    os.usbQueue.insert(os.usbQueue.end(), os.usbArrivals.front().begin(), os.usbArrivals.front().end());
    os.usbArrivals.pop_front();
  }
  os.usbQueue.insert(os.usbQueue.end(), os.usbStream.begin(), os.usbStream.end());
  const int status = os.UsbCall("SI_CheckRXQueue", HandleText(handle));
  *waiting = os.usbReportedWaiting >= 0 ? static_cast<SiDword>(os.usbReportedWaiting)
                                        : static_cast<SiDword>(os.usbQueue.size());
  *queueStatus = *waiting > 0 ? kSiRxReady : 0;
  return status;
}

int SI_CALL FakeRead(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped) {
  FakeOs& os = *current;
  const int status =
      os.UsbCall("SI_Read", HandleText(handle) + " " + Num(count) + (overlapped == nullptr ? "" : " overlapped"));
  os.nowMs += static_cast<uint64_t>(os.usbReadMs);
  const size_t take = std::min<size_t>(count, os.usbQueue.size());
  std::memcpy(into, os.usbQueue.data(), take);
  os.usbQueue.erase(os.usbQueue.begin(), os.usbQueue.begin() + static_cast<long>(take));
  *got = static_cast<SiDword>(take);
  if (!os.usbReadReports.empty()) {
    if (os.usbReadReports.front() >= 0) *got = static_cast<SiDword>(os.usbReadReports.front());
    os.usbReadReports.pop_front();
  }
  return status;
}

int SI_CALL FakeWrite(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped) {
  FakeOs& os = *current;
  const Bytes request(static_cast<uint8_t*>(from), static_cast<uint8_t*>(from) + count);
  const int status =
      os.UsbCall("SI_Write", HandleText(handle) + " " + Hex(request) + (overlapped == nullptr ? "" : " overlapped"));
  os.usbWrites.push_back(request);
  *written = count;
  if (status == 0 && os.usbReader) {
    const Bytes reply = os.usbReader(request);
    if (!reply.empty()) os.usbArrivals.push_front(reply);
  }
  return status;
}

int SI_CALL FakeClose(SiHandle handle) { return current->UsbCall("SI_Close", HandleText(handle)); }

std::string AddressText(uint32_t address) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

std::string Hex(const uint8_t* data, size_t size) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
    text += byte;
  }
  return text;
}

FakeOs::FakeOs() { current = this; }
FakeOs::~FakeOs() { current = nullptr; }

std::vector<std::string> FakeOs::Calls(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& call : log) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

// Not logged: the call sequences of the links are what the log shows.
void FakeOs::LockCalls() {
  ++callLocks;
  deepestCallLock = std::max(deepestCallLock, ++callLockDepth);
  logSizeAtLock = log.size();
}

void FakeOs::UnlockCalls() {
  --callLockDepth;
  logSizeAtUnlock = log.size();
}

void FakeOs::HoldPollClock() { pollClockHeld = true; }
void FakeOs::ReleasePollClock() { pollClockHeld = false; }

void FakeOs::SleepMs(int ms) {
  log.push_back("sleep " + std::to_string(ms));
  nowMs += static_cast<uint64_t>(ms);
  sleptMs += ms;
}

uint64_t FakeOs::MonotonicMs() { return nowMs; }

SerialPort FakeOs::SerialOpen(const char* name) {
  log.push_back(std::string("serial open ") + name);
  openedPortName = name;
  if (serialOpenFails) return nullptr;
  serialOpen = true;
  ++serialOpens;
  return kFakePort;
}

bool FakeOs::SerialSetLine(SerialPort) {
  log.push_back("serial line");
  return !serialSetLineFails;
}

void FakeOs::SerialClose(SerialPort port) {
  log.push_back("serial close");
  if (port == kFakePort) serialOpen = false;
}

void FakeOs::SerialPurge(SerialPort) {
  log.push_back("serial purge");
  pendingReply.clear();
}

void FakeOs::SerialStartWrite(SerialPort, const uint8_t* data, int length) {
  const Bytes request(data, data + length);
  log.push_back("serial write " + Hex(request));
  serialWrites.push_back(request);
  serialPollsSinceWrite = 0;
  if (serialReader) pendingReply = serialReader(request);
}

int FakeOs::SerialQueuedBytes(SerialPort) {
  ++serialPollsSinceWrite;
  while (!serialPieces.empty() && serialPieces.front().atPoll <= serialPollsSinceWrite) {
    const Bytes& piece = serialPieces.front().bytes;
    pendingReply.insert(pendingReply.end(), piece.begin(), piece.end());
    serialPieces.pop_front();
  }
  int count = static_cast<int>(pendingReply.size());
  if (!queuedScript.empty()) {
    count = queuedScript.front();
    queuedScript.pop_front();
  }
  log.push_back("serial queued " + std::to_string(count));
  return count;
}

int FakeOs::SerialRead(SerialPort, uint8_t* into, int count) {
  log.push_back("serial read " + std::to_string(count));
  if (serialReadFails) return 0;
  const int take = std::min<int>(count, static_cast<int>(pendingReply.size()));
  std::memcpy(into, pendingReply.data(), static_cast<size_t>(take));
  pendingReply.erase(pendingReply.begin(), pendingReply.begin() + take);
  return take;
}

DynamicLibrary FakeOs::LoadVendorLibrary() {
  log.push_back("usb load");
  if (vendorMissing) return nullptr;
  ++libraryLoads;
  return kFakeLibrary;
}

void* FakeOs::FindFunction(DynamicLibrary library, const char* name) {
  log.push_back(std::string("usb lookup ") + name);
  if (library != kFakeLibrary || missingFunctions.count(name) != 0) return nullptr;
  static const std::map<std::string, void*> functions = {
      {"SI_GetNumDevices", reinterpret_cast<void*>(&FakeGetNumDevices)},
      {"SI_GetProductString", reinterpret_cast<void*>(&FakeGetProductString)},
      {"SI_Open", reinterpret_cast<void*>(&FakeOpen)},
      {"SI_SetTimeouts", reinterpret_cast<void*>(&FakeSetTimeouts)},
      {"SI_CheckRXQueue", reinterpret_cast<void*>(&FakeCheckRXQueue)},
      {"SI_Read", reinterpret_cast<void*>(&FakeRead)},
      {"SI_Write", reinterpret_cast<void*>(&FakeWrite)},
      {"SI_Close", reinterpret_cast<void*>(&FakeClose)},
  };
  const auto found = functions.find(name);
  return found == functions.end() ? nullptr : found->second;
}

void FakeOs::FreeVendorLibrary(DynamicLibrary) {
  log.push_back("usb free");
  ++libraryFrees;
}

int FakeOs::UsbCall(const std::string& name, const std::string& args) {
  log.push_back(args.empty() ? name : name + " " + args);
  auto scripted = usbStatusScript.find(name);
  if (scripted != usbStatusScript.end() && !scripted->second.empty()) {
    const int status = scripted->second.front();
    scripted->second.pop_front();
    return status;
  }
  const auto fixed = usbStatus.find(name);
  return fixed == usbStatus.end() ? 0 : fixed->second;
}

bool FakeOs::NetStart() {
  log.push_back("net start");
  if (netStartFails) return false;
  ++netStarted;
  return true;
}

void FakeOs::NetStop() {
  log.push_back("net stop");
  --netStarted;
}

uint32_t FakeOs::ParseIPv4(const char* text) { return PlatformOs().ParseIPv4(text); }

Socket FakeOs::SocketOpen() {
  log.push_back("socket open");
  if (socketOpenFails) return kNoSocket;
  ++openSockets;
  return 7;
}

bool FakeOs::SocketSetTimeout(Socket, SocketTimeout which, int ms) {
  const bool send = which == SocketTimeout::kSend;
  log.push_back(std::string("socket timeout ") + (send ? "send " : "receive ") + std::to_string(ms));
  return !(send ? sendTimeoutFails : receiveTimeoutFails);
}

bool FakeOs::SocketSetBlocking(Socket, bool blocking) {
  log.push_back(blocking ? "socket blocking" : "socket non-blocking");
  return blocking ? !blockingFails : !nonBlockingFails;
}

void FakeOs::SocketConnect(Socket, uint32_t address, uint16_t port) {
  const std::string peer = AddressText(address) + ":" + std::to_string(port);
  log.push_back("socket connect " + peer);
  connectedTo.push_back(peer);
}

bool FakeOs::SocketWaitConnected(Socket, int ms) {
  log.push_back("socket wait " + std::to_string(ms));
  if (connectFails) {
    nowMs += static_cast<uint64_t>(ms);
    return false;
  }
  return true;
}

int FakeOs::SocketSend(Socket, const uint8_t* data, int length) {
  const Bytes request(data, data + length);
  log.push_back("socket send " + Hex(request));
  networkSends.push_back(request);
  if (networkReader) {
    const Bytes reply = networkReader(request);
    if (!reply.empty()) pieces.push_back({0, reply});
  }
  return length - sendShortBy;
}

int FakeOs::SocketReceive(Socket, uint8_t* into, int capacity, int ms) {
  log.push_back("socket receive " + std::to_string(capacity) + " " + std::to_string(ms));
  if (pieces.empty()) {
    if (peerCloses) return 0;
    nowMs += static_cast<uint64_t>(ms);
    return -1;
  }
  Piece& next = pieces.front();
  if (next.afterMs > ms) {
    next.afterMs -= ms;
    nowMs += static_cast<uint64_t>(ms);
    return -1;
  }
  nowMs += static_cast<uint64_t>(next.afterMs);
  next.afterMs = 0;
  const int take = std::min<int>(capacity, static_cast<int>(next.bytes.size()));
  std::memcpy(into, next.bytes.data(), static_cast<size_t>(take));
  next.bytes.erase(next.bytes.begin(), next.bytes.begin() + take);
  if (next.bytes.empty()) pieces.pop_front();
  return take;
}

void FakeOs::SocketClose(Socket) {
  log.push_back("socket close");
  --openSockets;
}

}  // namespace velnor::testing

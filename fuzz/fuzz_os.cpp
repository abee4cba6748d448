#include "fuzz_os.h"

#include <algorithm>
#include <cstring>

#include "commands/command.h"
#include "link/library_state.h"
#include "link/tcp_link.h"
#include "link/usb_vendor.h"
#include "velnor.h"

namespace velnor::fuzz {

namespace {

FuzzOs* current = nullptr;
const SerialPort kPort = reinterpret_cast<SerialPort>(0x5E7);
const DynamicLibrary kLibrary = reinterpret_cast<DynamicLibrary>(0x11B);
constexpr Socket kSocket = 7;
constexpr size_t kLongestProductText = 256;
constexpr size_t kLongestData = 255 + 255;
constexpr size_t kMostPieces = 255;

// memcpy that accepts the null data of an empty vector.
void Copy(void* into, const uint8_t* from, size_t count) {
  if (count > 0) std::memcpy(into, from, count);
}

const uint8_t* RecvEnd() { return RecvBuf + kFrameSize; }

// The bytes [into, into + count) must lie inside RecvBuf: the library may
// hand out only room that it has.
bool InsideRecvBuf(const void* into, uint64_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(into);
  return p >= RecvBuf && p <= RecvEnd() && count <= static_cast<uint64_t>(RecvEnd() - p);
}

// A request in serial form as the commands build it.
bool WellFormedRequest(const uint8_t* data, int length) {
  return length >= 3 && data[0] == 0x10 && RequestLength(data[2]) == length;
}

// The stand-in's reshaping of a serial-form reply into the USB form: count
// of the bytes that follow (from the reply's real size, at most 255), the
// length byte, the data; the network reset answer gets only a count.
Bytes UsbForm(const Bytes& reply) {
  if (reply.empty()) return {};
  const bool frame = reply[0] == 0x10 && reply.size() >= 3;
  const auto body = frame ? reply.begin() + 2 : reply.begin();
  Bytes usb = {static_cast<uint8_t>(std::min<size_t>(static_cast<size_t>(reply.end() - body), 255))};
  usb.insert(usb.end(), body, reply.end());
  return usb;
}

Bytes Joined(const std::vector<Piece>& pieces) {
  Bytes all;
  for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  return all;
}

// The vendor library's functions; each asks the tape for its status first.
int SI_CALL GetNumDevices(SiDword* count) {
  FUZZ_CHECK(count != nullptr);
  const int status = current->VendorStatus();
  *count = 1;
  return status;
}

int SI_CALL GetProductString(SiDword device, void* text, SiDword) {
  FUZZ_CHECK(device == 0 && text != nullptr);
  const int status = current->VendorStatus();
  current->VendorProductText(static_cast<uint8_t*>(text));
  return status;
}

int SI_CALL Open(SiDword device, SiHandle* handle) {
  FUZZ_CHECK(device == 0 && handle != nullptr);
  const int status = current->VendorStatus();
  static intptr_t next = 0x100;
  if (status == 0) *handle = reinterpret_cast<SiHandle>(next++);
  return status;
}

int SI_CALL SetTimeouts(SiDword, SiDword) { return current->VendorStatus(); }

int SI_CALL CheckRXQueue(SiHandle, SiDword* waiting, SiDword* queueStatus) {
  FUZZ_CHECK(waiting != nullptr && queueStatus != nullptr);
  const int status = current->VendorStatus();
  current->VendorCheckQueue(waiting, queueStatus);
  return status;
}

int SI_CALL Read(SiHandle, void* into, SiDword count, SiDword* got, void* overlapped) {
  FUZZ_CHECK(got != nullptr && overlapped == nullptr);
  const int status = current->VendorStatus();
  current->VendorRead(static_cast<uint8_t*>(into), count, got);
  return status;
}

int SI_CALL Write(SiHandle, void* from, SiDword count, SiDword* written, void* overlapped) {
  FUZZ_CHECK(written != nullptr && overlapped == nullptr);
  const int status = current->VendorStatus();
  current->VendorWrite(static_cast<const uint8_t*>(from), count);
  *written = count;
  return status;
}

int SI_CALL Close(SiHandle) { return current->VendorStatus(); }

struct VendorFunction {
  const char* name;
  void* address;
};
const VendorFunction kVendorFunctions[] = {
    {"SI_GetNumDevices", reinterpret_cast<void*>(&GetNumDevices)},
    {"SI_GetProductString", reinterpret_cast<void*>(&GetProductString)},
    {"SI_Open", reinterpret_cast<void*>(&Open)},
    {"SI_SetTimeouts", reinterpret_cast<void*>(&SetTimeouts)},
    {"SI_CheckRXQueue", reinterpret_cast<void*>(&CheckRXQueue)},
    {"SI_Read", reinterpret_cast<void*>(&Read)},
    {"SI_Write", reinterpret_cast<void*>(&Write)},
    {"SI_Close", reinterpret_cast<void*>(&Close)},
};

}  // namespace

int RequestLength(uint8_t letter) {
  switch (letter) {
    case 'T': case 'V': case 'A': case 'M': return 3;
    case 'B': case 'a': case 'R': case 'L': return 4;
    case 'S': return 5;
    case 'W': return 8;
    default: return 0;
  }
}

uint8_t Tape::Byte(uint8_t honest) {
  if (recording_) {
    if (!sealed_) recorded_.push_back(honest);
    return honest;
  }
  return pos_ < size_ ? data_[pos_++] : 0;
}

uint8_t Tape::Choice() {
  uint8_t planned = 0;
  if (recording_ && !plan_.empty()) {
    planned = plan_.front();
    plan_.pop_front();
  }
  return Byte(planned);
}

Bytes Tape::Data(const Bytes& honest) {
  const size_t want = std::min(honest.size(), kLongestData);
  size_t length = Byte(static_cast<uint8_t>(std::min<size_t>(want, 255)));
  if (length == 255) length += Byte(static_cast<uint8_t>(want >= 255 ? want - 255 : 0));
  Bytes bytes;
  if (recording_) {
    bytes.assign(honest.begin(), honest.begin() + static_cast<long>(length));
    if (!sealed_) recorded_.insert(recorded_.end(), bytes.begin(), bytes.end());
    return bytes;
  }
  const size_t take = std::min(length, size_ - pos_);
  bytes.assign(data_ + pos_, data_ + pos_ + take);
  pos_ += take;
  return bytes;
}

void FuzzOs::SleepMs(int ms) {
  FUZZ_CHECK(ms == 10);  // the serial and USB polls
  now += static_cast<uint64_t>(ms);
}

SerialPort FuzzOs::SerialOpen(const char* name) {
  FUZZ_CHECK(name != nullptr && std::strncmp(name, "COM", 3) == 0);
  ++serialOpen;
  return kPort;
}

void FuzzOs::SerialClose(SerialPort port) {
  FUZZ_CHECK(port == kPort && serialOpen == 1);
  --serialOpen;
}

void FuzzOs::SerialStartWrite(SerialPort port, const uint8_t* data, int length) {
  FUZZ_CHECK(port == kPort && serialOpen == 1);
  FUZZ_CHECK(WellFormedRequest(data, length));
  const Bytes request(data, data + length);
  requests.push_back(request);
  serialWaiting_ = tape_.Data(reader ? Joined(reader(request)) : Bytes{});
}

int FuzzOs::SerialQueuedBytes(SerialPort port) {
  FUZZ_CHECK(port == kPort);
  return static_cast<int>(serialWaiting_.size());
}

int FuzzOs::SerialRead(SerialPort port, uint8_t* into, int count) {
  FUZZ_CHECK(port == kPort && count > 0 && InsideRecvBuf(into, static_cast<uint64_t>(count)));
  const int take = std::min<int>(count, static_cast<int>(serialWaiting_.size()));
  Copy(into, serialWaiting_.data(), static_cast<size_t>(take));
  serialWaiting_.erase(serialWaiting_.begin(), serialWaiting_.begin() + take);
  return take;
}

DynamicLibrary FuzzOs::LoadVendorLibrary() {
  FUZZ_CHECK(vendorLoads == vendorFrees);  // never loaded twice
  if (tape_.Byte() != 0) return nullptr;
  ++vendorLoads;
  current = this;
  return kLibrary;
}

void* FuzzOs::FindFunction(DynamicLibrary library, const char* name) {
  FUZZ_CHECK(library == kLibrary && vendorLoads == vendorFrees + 1);
  for (size_t i = 0; i < sizeof kVendorFunctions / sizeof kVendorFunctions[0]; ++i) {
    if (std::strcmp(name, kVendorFunctions[i].name) == 0) {
      return (missingFunctions >> i) & 1u ? nullptr : kVendorFunctions[i].address;
    }
  }
  return nullptr;
}

void FuzzOs::FreeVendorLibrary(DynamicLibrary library) {
  FUZZ_CHECK(library == kLibrary && vendorLoads == vendorFrees + 1);
  ++vendorFrees;
}

void FuzzOs::VendorProductText(uint8_t* into) {
  static const char kHonest[] = "VELNOR USB reader";
  Bytes text = tape_.Data(Bytes(kHonest, kHonest + sizeof kHonest));
  if (text.size() > kLongestProductText) text.resize(kLongestProductText);
  FUZZ_CHECK(InsideRecvBuf(into, kLongestProductText));
  Copy(into, text.data(), text.size());
}

void FuzzOs::VendorCheckQueue(uint32_t* waiting, uint32_t* queueStatus) {
  const Bytes arriving = tape_.Data(usbHonest_);
  usbHonest_.clear();
  usbQueue_.insert(usbQueue_.end(), arriving.begin(), arriving.end());
  const uint32_t size = static_cast<uint32_t>(usbQueue_.size());
  const uint8_t report = tape_.Byte();
  switch (report) {
    case 0: *waiting = size; break;
    case 1: *waiting = 0xFFFFFFFFu; break;
    case 2: *waiting = kFrameSize; break;
    case 3: *waiting = kFrameSize - 1; break;
    default: *waiting = size + report; break;
  }
  const uint8_t status = tape_.Byte();
  *queueStatus = status != 0 ? status : (*waiting > 0 ? kSiRxReady : 0);
}

void FuzzOs::VendorRead(uint8_t* into, uint32_t count, uint32_t* got) {
  // A vendor library may fill all `count` bytes it was given.
  FUZZ_CHECK(InsideRecvBuf(into, count));
  const uint32_t take = std::min<uint32_t>(count, static_cast<uint32_t>(usbQueue_.size()));
  Copy(into, usbQueue_.data(), take);
  usbQueue_.erase(usbQueue_.begin(), usbQueue_.begin() + take);
  const uint8_t report = tape_.Byte();
  *got = report == 0 ? take : report == 255 ? 0xFFFFFFFFu : take + report;
}

void FuzzOs::VendorWrite(const uint8_t* from, uint32_t count) {
  // USB form: count of the bytes that follow, letter, parameters.
  FUZZ_CHECK(count >= 2 && from[0] == count - 1 && RequestLength(from[1]) == static_cast<int>(count) + 1);
  Bytes request = {0x10, SendBuf[0]};
  request.insert(request.end(), from + 1, from + count);
  requests.push_back(request);
  if (reader) usbHonest_ = UsbForm(Joined(reader(request)));
}

bool FuzzOs::NetStart() {
  ++netStarted;
  return true;
}

void FuzzOs::NetStop() {
  FUZZ_CHECK(netStarted == 1 && openSockets == 0);  // the socket goes first
  --netStarted;
}

uint32_t FuzzOs::ParseIPv4(const char* text) { return PlatformOs().ParseIPv4(text); }

Socket FuzzOs::SocketOpen() {
  FUZZ_CHECK(netStarted == 1 && openSockets == 0);
  ++openSockets;
  return kSocket;
}

bool FuzzOs::SocketSetTimeout(Socket socket, SocketTimeout, int ms) {
  FUZZ_CHECK(socket == kSocket && ms > 0);
  return true;
}

bool FuzzOs::SocketSetBlocking(Socket socket, bool) {
  FUZZ_CHECK(socket == kSocket);
  return true;
}

void FuzzOs::SocketConnect(Socket socket, uint32_t, uint16_t port) {
  FUZZ_CHECK(socket == kSocket && port == 5010);
  delivered.clear();
  peerEnded = false;
  receiving = false;
}

bool FuzzOs::SocketWaitConnected(Socket socket, int ms) {
  FUZZ_CHECK(socket == kSocket && ms > 0 && ms <= 1000);
  if (tape_.Byte() == 0) return true;
  now += static_cast<uint64_t>(ms);
  return false;
}

int FuzzOs::SocketSend(Socket socket, const uint8_t* data, int length) {
  FUZZ_CHECK(socket == kSocket && length >= 0 && length <= kFrameSize);
  const Bytes request(data, data + length);
  requests.push_back(request);
  const int shortBy = tape_.Byte();
  std::vector<Piece> honest = reader ? reader(request) : std::vector<Piece>{};
  if (honest.size() > kMostPieces) honest.resize(kMostPieces);
  pieces_.clear();
  uint64_t carried = 0;  // a piece without bytes only adds its wait to the next
  const int count = tape_.Byte(static_cast<uint8_t>(honest.size()));
  for (int i = 0; i < count; ++i) {
    const Piece* h = static_cast<size_t>(i) < honest.size() ? &honest[static_cast<size_t>(i)] : nullptr;
    const uint8_t delay = tape_.Byte(h ? static_cast<uint8_t>(std::min<uint64_t>(h->afterMs / 10, 255)) : 0);
    Bytes bytes = tape_.Data(h ? h->bytes : Bytes{});
    carried += delay * 10u;
    if (bytes.empty()) continue;
    pieces_.push_back({carried, std::move(bytes)});
    carried = 0;
  }
  peerEnd_ = tape_.Byte();
  if (shortBy != 0) return length - shortBy;
  receiving = true;
  receiveStartMs = now;
  return length;
}

int FuzzOs::SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) {
  FUZZ_CHECK(socket == kSocket && openSockets == 1 && receiving && !peerEnded);
  FUZZ_CHECK(capacity > 0 && InsideRecvBuf(into, static_cast<uint64_t>(capacity)));
  FUZZ_CHECK(ms > 0 && ms <= 1000);
  // The gathering goes on only while the reply is incomplete.
  FUZZ_CHECK(delivered.size() < AnnouncedLength(delivered));
  if (pieces_.empty()) {
    if (peerEnd_ == 0) {
      now += static_cast<uint64_t>(ms);
      return -1;
    }
    peerEnded = true;
    return peerEnd_ == 1 ? 0 : -1;
  }
  Piece& next = pieces_.front();
  if (next.afterMs > static_cast<uint64_t>(ms)) {
    next.afterMs -= static_cast<uint64_t>(ms);
    now += static_cast<uint64_t>(ms);
    return -1;
  }
  now += next.afterMs;
  next.afterMs = 0;
  const int take = std::min<int>(capacity, static_cast<int>(next.bytes.size()));
  Copy(into, next.bytes.data(), static_cast<size_t>(take));
  delivered.insert(delivered.end(), next.bytes.begin(), next.bytes.begin() + take);
  next.bytes.erase(next.bytes.begin(), next.bytes.begin() + take);
  if (next.bytes.empty()) pieces_.pop_front();
  return take;
}

void FuzzOs::SocketClose(Socket socket) {
  FUZZ_CHECK(socket == kSocket && openSockets == 1);
  --openSockets;
}

void StartSession(FuzzOs& os) {
  current = &os;
  UseOsForTesting(&os);
  CtrlByte = 0;
  std::memset(&FrameBuf, 0, sizeof FrameBuf);
}

void EndSession(FuzzOs& os) {
  StopComm();
  // Everything the library took, it gave back.
  FUZZ_CHECK(os.vendorLoads == os.vendorFrees);
  FUZZ_CHECK(os.serialOpen == 0 && os.openSockets == 0 && os.netStarted == 0);
  UseOsForTesting(nullptr);
  current = nullptr;
}

}  // namespace velnor::fuzz

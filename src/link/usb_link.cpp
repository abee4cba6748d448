#include "link/usb_link.h"

#include "link/frame.h"
#include "link/library_state.h"

namespace velnor {

UsbLinkState UsbLink;

namespace {
constexpr int kPollMs = 10;
constexpr SiDword kOpenTimeoutMs = 1000;
constexpr SiDword kExchangeTimeoutMs = 200;
constexpr uint8_t kLetterGetMacNo = 0x41;  // 'A'
// Status recorded when the vendor library lacks a function: the step fails as
// a failed call would, and nothing is called through a null pointer.
constexpr int kMissingFunction = -1;
// Replies land in RecvBuf from byte 1.
constexpr SiDword kReplyRoom = kFrameSize - 1;
// Bytes waiting before a request are read away, up to this many; a device
// that still has more is not emptied and the exchange fails.
constexpr SiDword kMaxDrainBytes = 64 * 1024;
// GetMacNo's reply carries the machine number in its byte 4.
constexpr int kMacNoReplyByte = 4;

SiHandle NoHandle() { return reinterpret_cast<SiHandle>(static_cast<intptr_t>(-1)); }

template <typename Fn>
Fn Lookup(const char* name) {
  return reinterpret_cast<Fn>(TheOs().FindFunction(UsbLink.UsbLib, name));
}

// Calls a vendor function and keeps its status in UsbStatus.
template <typename Fn, typename... Args>
int Call(Fn fn, Args... args) {
  UsbLink.UsbStatus = fn != nullptr ? fn(args...) : kMissingFunction;
  return UsbLink.UsbStatus;
}

// The functions of the device-open sequence, looked up afresh every time.
struct DeviceOpenFunctions {
  SiGetNumDevicesFn getNumDevices;
  SiGetProductStringFn getProductString;
  SiSetTimeoutsFn setTimeouts;
  SiOpenFn open;
};

DeviceOpenFunctions LookupDeviceOpen() {
  DeviceOpenFunctions f;
  f.getNumDevices = Lookup<SiGetNumDevicesFn>("SI_GetNumDevices");
  f.getProductString = Lookup<SiGetProductStringFn>("SI_GetProductString");
  f.setTimeouts = Lookup<SiSetTimeoutsFn>("SI_SetTimeouts");
  f.open = Lookup<SiOpenFn>("SI_Open");
  return f;
}

void CloseDevice() {
  auto close = Lookup<SiCloseFn>("SI_Close");
  Call(close, UsbLink.UsbHandle);
}

// Reads what SI_CheckRXQueue reports waiting into RecvBuf at 1 + `offset`.
// Returns false when a read failed or the bytes would not fit; `got` is the
// number of bytes read (0 when nothing was waiting).
bool ReadWaiting(SiCheckRXQueueFn checkQueue, SiReadFn read, SiDword offset, SiDword* got) {
  SiDword waiting = 0;
  SiDword queueStatus = 0;
  Call(checkQueue, UsbLink.UsbHandle, &waiting, &queueStatus);  // its status is never a failure
  if (queueStatus != kSiRxReady) return true;
  const SiDword room = kReplyRoom - offset;
  if (waiting > room) return false;
  if (Call(read, UsbLink.UsbHandle, RecvBuf + 1 + offset, waiting, got, nullptr) != 0) return false;
  // A library that claims more than it was asked for must not move us past
  // what it could have written.
  return *got <= waiting;
}

// Reads away what arrived before the request, in reads bounded to RecvBuf's
// room, until the queue is empty: anything left would be taken for the reply.
// Fails when a read fails, or the queue cannot be emptied: a read that brings
// nothing of what is reported waiting, or more than kMaxDrainBytes in all.
bool DrainWaiting(SiCheckRXQueueFn checkQueue, SiReadFn read) {
  SiDword drained = 0;
  for (;;) {
    SiDword waiting = 0;
    SiDword queueStatus = 0;
    Call(checkQueue, UsbLink.UsbHandle, &waiting, &queueStatus);
    if (queueStatus != kSiRxReady) return true;
    if (drained >= kMaxDrainBytes) return false;
    const SiDword take = waiting < kReplyRoom ? waiting : kReplyRoom;
    SiDword got = 0;
    if (Call(read, UsbLink.UsbHandle, RecvBuf + 1, take, &got, nullptr) != 0) return false;
    if (got == 0) return false;
    drained += got;
  }
}

// The exchange proper; USBExchange makes sure a failure leaves no frame.
int Exchange(int length, int polls) {
  if (ReopenUSB() != 0) return 1;

  // Serial form 0x10, MacNo, letter, params becomes count, letter, params
  // from SendBuf[1]; SendBuf[0] keeps the machine number for the reply.
  SendBuf[0] = SendBuf[1];
  SendBuf[1] = static_cast<uint8_t>(length - 2);

  auto setTimeouts = Lookup<SiSetTimeoutsFn>("SI_SetTimeouts");
  auto write = Lookup<SiWriteFn>("SI_Write");
  auto checkQueue = Lookup<SiCheckRXQueueFn>("SI_CheckRXQueue");
  auto read = Lookup<SiReadFn>("SI_Read");
  // Without any one of them the exchange cannot work: fail now rather than
  // poll a queue that cannot be read.
  if (setTimeouts == nullptr || write == nullptr || checkQueue == nullptr || read == nullptr) {
    UsbLink.UsbStatus = kMissingFunction;
    return 1;
  }

  if (Call(setTimeouts, kExchangeTimeoutMs, SiDword{0}) != 0) return 1;
  if (!DrainWaiting(checkQueue, read)) return 1;

  if (Call(setTimeouts, SiDword{0}, kExchangeTimeoutMs) != 0) return 1;
  SiDword written = 0;
  if (Call(write, UsbLink.UsbHandle, static_cast<void*>(SendBuf + 1),
           static_cast<SiDword>(length - 1), &written, static_cast<void*>(nullptr)) != 0) {
    return 1;
  }
  if (Call(setTimeouts, kExchangeTimeoutMs, SiDword{0}) != 0) return 1;

  // The first read must bring the count byte; at most one more read, 10 ms
  // later, may complete the reply, which must then be exactly count + 1 bytes.
  SiDword total = 0;
  SiDword got = 0;
  for (int poll = 0; poll < polls; ++poll) {
    TheOs().SleepMs(kPollMs);
    if (!ReadWaiting(checkQueue, read, 0, &got)) return 1;
    if (got == 0) continue;
    total = got;
    const int expected = static_cast<int8_t>(RecvBuf[1]) + 1;
    if (static_cast<int>(total) < expected) {
      TheOs().SleepMs(kPollMs);
      SiDword more = 0;
      if (!ReadWaiting(checkQueue, read, total, &more)) return 1;
      total += more;
    }
    if (static_cast<int>(total) == expected) break;
    return 1;
  }
  if (total == 0) return kNoReply;
  const int result = static_cast<int>(total) + 1;  // the length in serial form
  // GetMacNo takes the reader's number from reply byte 4: a reply too short
  // to carry it would hand over a byte of the product text instead. (The
  // lone count byte 0 stays what it is on every link: no reply.)
  if (SendBuf[2] == kLetterGetMacNo && result != kNoReplyLength && static_cast<int>(total) <= kMacNoReplyByte) {
    return 1;
  }

  // Back to serial form: 0x10, MacNo, data length, data (already in place).
  RecvBuf[2] = static_cast<uint8_t>(RecvBuf[1] - 1);
  RecvBuf[0] = kFrameStart;
  RecvBuf[1] = SendBuf[2] == kLetterGetMacNo ? RecvBuf[1 + kMacNoReplyByte] : SendBuf[0];
  SendBuf[1] = SendBuf[0];
  return result;
}
}  // namespace

int OpenUSB() {
  Os& os = TheOs();
  UsbLink.UsbHandle = NoHandle();
  UsbLink.UsbLib = os.LoadVendorLibrary();
  if (UsbLink.UsbLib == nullptr) return 1;
  const DeviceOpenFunctions f = LookupDeviceOpen();
  if (Call(f.getNumDevices, &UsbLink.UsbDevCount) == 0 &&
      Call(f.getProductString, SiDword{0}, static_cast<void*>(RecvBuf), SiDword{0}) == 0 &&
      Call(f.open, SiDword{0}, &UsbLink.UsbHandle) == 0) {
    if (Call(f.setTimeouts, kOpenTimeoutMs, kOpenTimeoutMs) == 0) {
      UsbMode = 1;
      return 0;
    }
    // The device is open: close it before the library goes away.
    CloseDevice();
  }
  os.FreeVendorLibrary(UsbLink.UsbLib);
  return 1;
}

int ReopenUSB() {
  const DeviceOpenFunctions f = LookupDeviceOpen();
  if (Call(f.getNumDevices, &UsbLink.UsbDevCount) != 0) return 1;
  if (Call(f.getProductString, SiDword{0}, static_cast<void*>(RecvBuf), SiDword{0}) != 0) return 1;
  // A device that does not open again keeps its earlier handle.
  SiHandle fresh = NoHandle();
  if (Call(f.open, SiDword{0}, &fresh) == 0) UsbLink.UsbHandle = fresh;
  if (Call(f.setTimeouts, kOpenTimeoutMs, kOpenTimeoutMs) != 0) return 1;
  return 0;
}

int USBExchange(int length, int polls) {
  const int result = Exchange(length, polls);
  // RecvBuf[0] may still hold the first byte of the vendor's product text,
  // which must never pass for the start of a reply.
  if (result == 1) RecvBuf[0] = 0;
  return result;
}

void CloseUSB() {
  CloseDevice();
  TheOs().FreeVendorLibrary(UsbLink.UsbLib);
}

}  // namespace velnor

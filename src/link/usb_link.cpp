#include "link/usb_link.h"

#include <type_traits>

#include "link/frame.h"
#include "link/link_result.h"
#include "link/usb_frame.h"

namespace velnor {

UsbLinkState UsbLink;

namespace {
constexpr SiDword kOpenTimeoutMs = 1000;
constexpr SiDword kExchangeTimeoutMs = 200;
// Status recorded when the vendor library lacks a function: the step fails as
// a failed call would, and nothing is called through a null pointer.
constexpr int kMissingFunction = -1;
// Replies land in RecvBuf from byte 1.
constexpr SiDword kReplyRoom = kFrameSize - 1;
// Bytes waiting before a request are read away, up to this many; a device
// that still has more is not emptied and the exchange fails.
constexpr SiDword kMaxDrainBytes = 64 * 1024;
// GetMacNo's reply carries the reader's machine number in its byte 4.
constexpr int kMacNoReplyByte = 4;

SiHandle NoHandle() { return reinterpret_cast<SiHandle>(static_cast<intptr_t>(-1)); }

// Calls a vendor function and keeps its status in UsbStatus.
template <typename Fn, typename... Args>
int Call(Fn fn, Args... args) {
  UsbLink.UsbStatus = fn != nullptr ? fn(args...) : kMissingFunction;
  return UsbLink.UsbStatus;
}

// The start of every device-open sequence: count the devices and ask for
// device 0's product text. The link has no buffer of its own, so the text
// goes to RecvBuf; it is never read, and whatever of it a reply does not
// overwrite stays there (see USBExchange).
bool CountDevicesAndAskProduct(const SiFunctions& f) {
  return Call(f.getNumDevices, &UsbLink.UsbDevCount) == 0 &&
         Call(f.getProductString, SiDword{0}, static_cast<void*>(RecvBuf), SiDword{0}) == 0;
}

void CloseDevice() { Call(UsbLink.UsbFunctions.close, UsbLink.UsbHandle); }

// The functions without which an exchange cannot work.
bool CanExchange(const SiFunctions& f) {
  return f.setTimeouts != nullptr && f.write != nullptr && f.checkQueue != nullptr && f.read != nullptr;
}

// Reads what SI_CheckRXQueue reports waiting into RecvBuf at 1 + `offset`.
// Returns false when a read failed or the bytes would not fit; `got` is the
// number of bytes read (0 when nothing was waiting).
bool ReadWaiting(const SiFunctions& f, SiDword offset, SiDword* got) {
  SiDword waiting = 0;
  SiDword queueStatus = 0;
  Call(f.checkQueue, UsbLink.UsbHandle, &waiting, &queueStatus);  // its status is never a failure
  if (queueStatus != kSiRxReady) return true;
  const SiDword room = kReplyRoom - offset;
  if (waiting > room) return false;
  if (Call(f.read, UsbLink.UsbHandle, RecvBuf + 1 + offset, waiting, got, nullptr) != 0) return false;
  // A library that claims more than it was asked for must not move us past
  // what it could have written.
  return *got <= waiting;
}

// Reads away what arrived before the request, in reads bounded to RecvBuf's
// room, until the queue is empty: anything left would be taken for the reply.
// Fails when a read fails or claims more than it was asked for, or the queue
// cannot be emptied: a read that brings nothing of what is reported waiting,
// more than kMaxDrainBytes in all, or bytes still coming when the command's
// own budget of `polls` has passed (a reader that keeps talking, a few bytes
// per read, would otherwise hold the call for as long as kMaxDrainBytes take).
bool DrainWaiting(const SiFunctions& f, int polls) {
  Os& os = TheOs();
  const uint64_t start = os.MonotonicMs();
  const uint64_t budgetMs = polls > 0 ? static_cast<uint64_t>(polls) * kPollIntervalMs : 0;
  SiDword drained = 0;
  for (;;) {
    SiDword waiting = 0;
    SiDword queueStatus = 0;
    Call(f.checkQueue, UsbLink.UsbHandle, &waiting, &queueStatus);
    if (queueStatus != kSiRxReady) return true;
    if (drained >= kMaxDrainBytes || os.MonotonicMs() - start > budgetMs) return false;
    const SiDword take = waiting < kReplyRoom ? waiting : kReplyRoom;
    SiDword got = 0;
    if (Call(f.read, UsbLink.UsbHandle, RecvBuf + 1, take, &got, nullptr) != 0) return false;
    if (got == 0 || got > take) return false;
    drained += got;
  }
}

// Takes the reply in one or two reads: the first, within the budget, brings
// the count byte; at most one more, 10 ms later, may complete it, and then it
// must be exactly as long as its count byte says. The USB reply's length, 0
// when nothing came, or -1 on failure.
int ReadReply(const SiFunctions& f, int polls) {
  for (int poll = 0; poll < polls; ++poll) {
    TheOs().SleepMs(kPollIntervalMs);
    SiDword total = 0;
    if (!ReadWaiting(f, 0, &total)) return -1;
    if (total == 0) continue;
    const int expected = UsbReplyLength(RecvBuf[1]);
    if (static_cast<int>(total) < expected) {
      TheOs().SleepMs(kPollIntervalMs);
      SiDword more = 0;
      if (!ReadWaiting(f, total, &more)) return -1;
      total += more;
    }
    return static_cast<int>(total) == expected ? expected : -1;
  }
  return 0;
}

// Puts the request's machine number back into SendBuf[1], where the commands
// look for it, however the exchange ends once the request is reshaped.
class RequestMacNoRestorer {
 public:
  RequestMacNoRestorer() = default;
  RequestMacNoRestorer(const RequestMacNoRestorer&) = delete;
  RequestMacNoRestorer& operator=(const RequestMacNoRestorer&) = delete;
  ~RequestMacNoRestorer() { RestoreRequestMacNo(SendBuf); }
};

// The exchange proper; USBExchange makes sure a failure leaves no frame.
int Exchange(int length, int polls) {
  if (!ReopenUSB()) return kUsbFailed;

  const uint8_t letter = SendBuf[2];
  ReshapeRequestForUsb(SendBuf, length);
  const RequestMacNoRestorer restorer;

  const SiFunctions& f = UsbLink.UsbFunctions;
  // Without any one of them the exchange cannot work: fail now rather than
  // poll a queue that cannot be read.
  if (!CanExchange(f)) {
    UsbLink.UsbStatus = kMissingFunction;
    return kUsbFailed;
  }

  if (Call(f.setTimeouts, kExchangeTimeoutMs, SiDword{0}) != 0) return kUsbFailed;
  if (!DrainWaiting(f, polls)) return kUsbFailed;
  if (Call(f.setTimeouts, SiDword{0}, kExchangeTimeoutMs) != 0) return kUsbFailed;
  SiDword written = 0;
  if (Call(f.write, UsbLink.UsbHandle, static_cast<void*>(SendBuf + 1), static_cast<SiDword>(length - 1), &written,
           static_cast<void*>(nullptr)) != 0) {
    return kUsbFailed;
  }
  if (Call(f.setTimeouts, kExchangeTimeoutMs, SiDword{0}) != 0) return kUsbFailed;

  const int total = ReadReply(f, polls);
  if (total < 0) return kUsbFailed;
  if (total == 0) return kNoReply;

  // The device is the one reader on this link, so a reply carries the
  // request's machine number, except GetMacNo's: there the reader names
  // itself, in USB reply byte 4. That is why the link must know the letter.
  // A GetMacNo reply too short to hold the number would hand over a byte of
  // the product text instead, and fails. (The lone count byte 0 stays what it
  // is on every link: no reply.)
  const bool namesItself = letter == kGetMacNoCommand.letter;
  if (namesItself && total + 1 != kNoReplyLength && total <= kMacNoReplyByte) return kUsbFailed;
  const uint8_t macNo = namesItself ? RecvBuf[1 + kMacNoReplyByte] : SendBuf[0];
  return ReshapeReplyFromUsb(RecvBuf, total, macNo);
}
}  // namespace

// Every function is looked up here, once, rather than by each operation
// before its calls: a lookup may take the loader lock as loading does (Wine's
// does), and the operations run under the call lock.
VendorLibrary LoadUsbLibrary() {
  Os& os = TheOs();
  VendorLibrary vendor;
  vendor.library = os.LoadVendorLibrary();
  if (vendor.library == nullptr) return vendor;
  auto lookUp = [&](auto& function, SiFunction which) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        os.FindFunction(vendor.library, SiFunctionName(which)));
  };
  SiFunctions& f = vendor.functions;
  lookUp(f.getNumDevices, SiFunction::kGetNumDevices);
  lookUp(f.getProductString, SiFunction::kGetProductString);
  lookUp(f.open, SiFunction::kOpen);
  lookUp(f.setTimeouts, SiFunction::kSetTimeouts);
  lookUp(f.checkQueue, SiFunction::kCheckRXQueue);
  lookUp(f.read, SiFunction::kRead);
  lookUp(f.write, SiFunction::kWrite);
  lookUp(f.close, SiFunction::kClose);
  return vendor;
}

bool OpenUSB(const VendorLibrary& vendor) {
  UsbLink.UsbHandle = NoHandle();
  if (vendor.library == nullptr) return false;
  UsbLink.UsbLib = vendor.library;
  UsbLink.UsbFunctions = vendor.functions;
  const SiFunctions& f = vendor.functions;
  if (CountDevicesAndAskProduct(f) && Call(f.open, SiDword{0}, &UsbLink.UsbHandle) == 0) {
    if (Call(f.setTimeouts, kOpenTimeoutMs, kOpenTimeoutMs) == 0) {
      UsbMode = 1;
      return true;
    }
    // The device is open: close it before the library goes away.
    CloseDevice();
  }
  return false;
}

bool ReopenUSB() {
  const SiFunctions& f = UsbLink.UsbFunctions;
  if (!CountDevicesAndAskProduct(f)) return false;
  // A device that does not open again keeps its earlier handle.
  SiHandle fresh = NoHandle();
  if (Call(f.open, SiDword{0}, &fresh) == 0) UsbLink.UsbHandle = fresh;
  return Call(f.setTimeouts, kOpenTimeoutMs, kOpenTimeoutMs) == 0;
}

int USBExchange(int length, int polls) {
  const int result = Exchange(length, polls);
  // RecvBuf[0] may still hold the first byte of the vendor's product text,
  // which must never pass for the start of a reply.
  if (result == kUsbFailed) RecvBuf[0] = 0;
  return result;
}

DynamicLibrary CloseUSB() {
  CloseDevice();
  return UsbLink.UsbLib;
}

}  // namespace velnor

// usb_device.cpp - the simulated USB reader behind the exported vendor calls.
#include "usb_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control_commands.h"
#include "hex_text.h"
#include "usb_standin.h"

namespace velnor {
namespace usbstandin {

namespace {

using sim::Fault;
using sim::FaultKind;
using sim::ReaderModel;
using tools::ParseNumber;
using tools::RestAfterWords;
using tools::Words;

// Any program that shows the product text shows a test stand-in, never
// something that passes for the vendor's library.
constexpr char kProductText[] = "VELNOR simulator USB test stand-in";
constexpr uint8_t kFiller = 0xA5;          // stale and extra bytes
constexpr size_t kMaxLogEntries = 100000;  // oldest calls are dropped beyond this
constexpr uint32_t kMaxPadBytes = 1u << 20;
constexpr uint32_t kMaxLatencyMs = 600000;
constexpr uint32_t kMaxReadMs = 1000;

bool NumberUpTo(const std::string& text, uint32_t max, uint32_t* out) { return ParseNumber(text, out) && *out <= max; }

// Faults whose effect the USB form needs in its own terms: the stand-in takes
// them off the model's queue and applies them to the USB reply itself.
bool ReshapedHere(FaultKind kind) {
  return kind == FaultKind::kShort || kind == FaultKind::kMalformed || kind == FaultKind::kWrongMac;
}

}  // namespace

bool UsbDevice::Shot::Take(uint32_t* out) {
  if (count == 0) return false;
  if (count != sim::kCountAll) --count;
  *out = value;
  return true;
}

UsbDevice::UsbDevice() = default;

bool UsbDevice::Scripted(SiFunction fn, const std::string& arguments, int* status) {
  log_.push_back(arguments.empty() ? SiFunctionName(fn) : SiFunctionName(fn) + (" " + arguments));
  if (log_.size() > kMaxLogEntries) log_.pop_front();
  uint32_t value = 0;
  if (!status_[static_cast<int>(fn)].Take(&value)) return false;
  *status = static_cast<int>(value);
  return true;
}

int UsbDevice::GetNumDevices(uint32_t* count) {
  int status = 0;
  if (Scripted(SiFunction::kGetNumDevices, "", &status)) return status;
  if (count == nullptr) return USB_STANDIN_BAD_PARAMETER;
  *count = 1;
  return 0;
}

int UsbDevice::GetProductString(uint32_t device, void* text, uint32_t flags) {
  int status = 0;
  if (Scripted(SiFunction::kGetProductString, std::to_string(device) + " " + std::to_string(flags), &status)) {
    return status;
  }
  if (text == nullptr) return USB_STANDIN_BAD_PARAMETER;
  if (device != 0) return USB_STANDIN_NO_DEVICE;
  std::memcpy(text, kProductText, sizeof kProductText);
  return 0;
}

int UsbDevice::Open(uint32_t device, void** handle) {
  int status = 0;
  if (Scripted(SiFunction::kOpen, std::to_string(device), &status)) return status;
  if (handle == nullptr) return USB_STANDIN_BAD_PARAMETER;
  if (device != 0) return USB_STANDIN_NO_DEVICE;
  // Handles are tokens, never null or -1, and never reused.
  void* fresh = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + nextHandle_++));
  handles_.insert(fresh);
  *handle = fresh;
  return 0;
}

int UsbDevice::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
  int status = 0;
  if (Scripted(SiFunction::kSetTimeouts, std::to_string(readMs) + " " + std::to_string(writeMs), &status)) {
    return status;
  }
  readTimeoutMs_ = readMs;
  writeTimeoutMs_ = writeMs;
  return 0;
}

int UsbDevice::CheckRXQueue(void* handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
  int status = 0;
  if (Scripted(SiFunction::kCheckRXQueue, "", &status)) return status;
  if (!IsOpen(handle)) return USB_STANDIN_BAD_HANDLE;
  if (bytesWaiting == nullptr || queueStatus == nullptr) return USB_STANDIN_BAD_PARAMETER;
  // Each check lets one more piece of a reply arrive, once the reply's
  // latency has passed.
  if (!pending_.empty() && std::chrono::steady_clock::now() >= firstPieceAt_) {
    queue_.insert(queue_.end(), pending_.front().begin(), pending_.front().end());
    pending_.pop_front();
  }
  queue_.insert(queue_.end(), streamBytes_, kFiller);
  *bytesWaiting = static_cast<uint32_t>(std::min<size_t>(queue_.size(), UINT32_MAX));
  uint32_t claimed = 0;
  if (!queue_.empty() && overreport_.Take(&claimed)) *bytesWaiting = claimed;
  *queueStatus = queue_.empty() ? kSiRxEmpty : kSiRxReady;
  return 0;
}

int UsbDevice::Read(void* handle, void* into, uint32_t count, uint32_t* got, void* overlapped) {
  int status = 0;
  std::string arguments = std::to_string(count);
  if (overlapped != nullptr) arguments += " overlapped";
  if (Scripted(SiFunction::kRead, arguments, &status)) return status;
  if (!IsOpen(handle)) return USB_STANDIN_BAD_HANDLE;
  // Only blocking reads are offered.
  if (into == nullptr || got == nullptr || overlapped != nullptr) return USB_STANDIN_BAD_PARAMETER;
  if (streamReadMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(streamReadMs_));
  const size_t n = std::min<size_t>(count, queue_.size());
  std::copy(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n), static_cast<uint8_t*>(into));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  *got = static_cast<uint32_t>(n);
  return 0;
}

int UsbDevice::Write(void* handle, const void* from, uint32_t count, uint32_t* written, void* overlapped) {
  int status = 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(from);
  std::string arguments = bytes != nullptr ? tools::ToHex(bytes, count, " ") : "null " + std::to_string(count);
  if (overlapped != nullptr) arguments += arguments.empty() ? "overlapped" : " overlapped";
  if (Scripted(SiFunction::kWrite, arguments, &status)) return status;
  if (!IsOpen(handle)) return USB_STANDIN_BAD_HANDLE;
  if (bytes == nullptr || written == nullptr || count == 0 || overlapped != nullptr) {
    return USB_STANDIN_BAD_PARAMETER;
  }
  *written = count;
  // Whatever was still on its way has arrived by the time a new request goes out.
  for (const Bytes& piece : pending_) queue_.insert(queue_.end(), piece.begin(), piece.end());
  pending_.clear();
  // A request is the count of the bytes that follow, then the letter and its
  // parameters; anything else is taken and ignored.
  if (count >= 2 && bytes[0] == count - 1) HandleRequest(bytes, count);
  return 0;
}

int UsbDevice::Close(void* handle) {
  int status = 0;
  if (Scripted(SiFunction::kClose, "", &status)) return status;
  if (!IsOpen(handle)) return USB_STANDIN_BAD_HANDLE;
  handles_.erase(handle);
  return 0;
}

void UsbDevice::HandleRequest(const uint8_t* frame, uint32_t count) {
  // The model wants the serial form: start byte and its own machine number
  // before the letter and parameters.
  Bytes serial = {sim::kFrameStart, model_.state().mac};
  serial.insert(serial.end(), frame + 1, frame + count);
  uint32_t delayMs = 0;
  uint32_t pieces = 1;
  Bytes reply = ReplyFromModel(serial, &delayMs, &pieces);

  // Every script entry counts this request, whether or not it shapes the reply.
  uint32_t value = 0;
  const bool silent = silence_.Take(&value);
  const bool zero = zero_.Take(&value);
  uint32_t countByte = 0, extra = 0, scriptedPieces = 0;
  const bool hasCountByte = countByte_.Take(&countByte);
  const bool hasExtra = extra_.Take(&extra);
  const bool hasPieces = pieces_.Take(&scriptedPieces);
  if (zero) reply = {0x00};
  if (silent) reply.clear();
  if (reply.empty()) return;
  if (hasCountByte) reply[0] = static_cast<uint8_t>(countByte);
  if (hasExtra) reply.insert(reply.end(), extra, kFiller);
  if (hasPieces) pieces = scriptedPieces;

  sim::Response split;
  split.bytes = std::move(reply);
  split.pieces = pieces;
  for (sim::Piece& piece : split.Schedule()) pending_.push_back(std::move(piece.bytes));
  firstPieceAt_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(latencyMs_) + std::chrono::milliseconds(delayMs);
}

Bytes UsbDevice::ReplyFromModel(const Bytes& serial, uint32_t* delayMs, uint32_t* pieces) {
  const uint8_t letter = serial[2];
  // The model takes a queued fault only for a request it answers; the
  // request is always addressed to it.
  const size_t need = ReaderModel::RequestLength(letter);
  const bool answered = need != 0 && serial.size() >= need;
  const bool faulted = answered && !model_.faults().empty();
  const Fault fault = faulted ? model_.faults().front() : Fault();
  const bool ownFault = faulted && ReshapedHere(fault.kind);

  sim::Response r;
  if (ownFault) {
    std::vector<Fault> rest = model_.faults();
    if (rest.front().count != sim::kCountAll && --rest.front().count <= 0) rest.erase(rest.begin());
    model_.ClearFaults();
    r = model_.Handle(serial);
    for (const Fault& f : rest) model_.AddFault(f);
  } else {
    r = model_.Handle(serial);
  }
  *delayMs = r.delayMs;
  *pieces = r.pieces;
  if (r.bytes.empty()) return Bytes();
  if (faulted && fault.kind == FaultKind::kRaw) return r.bytes;  // sent exactly as given

  // USB reply: count of the bytes that follow, then the serial length byte
  // and the data. The network-reset answer is not in serial form and goes
  // whole after its count.
  const size_t skip = letter == sim::kCmdResetNet ? 0 : std::min<size_t>(2, r.bytes.size());
  const size_t following = r.bytes.size() - skip;
  Bytes usb = {static_cast<uint8_t>(std::min<size_t>(following, 255))};
  usb.insert(usb.end(), r.bytes.begin() + static_cast<std::ptrdiff_t>(skip), r.bytes.end());

  if (ownFault) {
    switch (fault.kind) {
      case FaultKind::kShort:
        usb.resize(std::min<size_t>(2, usb.size()));
        break;
      case FaultKind::kMalformed:
        usb[0] ^= 0xFF;
        break;
      case FaultKind::kWrongMac:
        // Only the A reply carries the reader's number over USB, in byte 4.
        if (letter == sim::kCmdGetMac && usb.size() > 4) {
          usb[4] = fault.hasA ? static_cast<uint8_t>(fault.a) : static_cast<uint8_t>(usb[4] + 1);
        }
        break;
      default:
        break;
    }
  }
  return usb;
}

void UsbDevice::ResetScript() {
  for (Shot& s : status_) s = Shot();
  silence_ = zero_ = pieces_ = extra_ = countByte_ = overreport_ = Shot();
  latencyMs_ = 0;
  streamBytes_ = streamReadMs_ = 0;
  queue_.clear();
  pending_.clear();
  log_.clear();
}

std::string UsbDevice::Control(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return "err empty command";
  if (w[0] == "usb") return DeviceCommand(w);
  if (w.size() < 2) return "err missing endpoint (the reader is usb)";
  if (w[1] != "usb") return "err unknown endpoint " + w[1];
  const std::string reply = sim::RunReaderCommand(model_, w[0], RestAfterWords(line, 2));
  if (w[0] == "reset" && reply == "ok") ResetScript();
  return reply;
}

std::string UsbDevice::DeviceCommand(const std::vector<std::string>& w) {
  if (w.size() < 2) return "err usage: usb COMMAND ... (see README.md)";
  const std::string& cmd = w[1];
  std::vector<std::string> args(w.begin() + 2, w.end());
  int count = 1;
  bool hasCount = false;
  if (!args.empty() && args.back().compare(0, 6, "count=") == 0) {
    const std::string k = args.back().substr(6);
    uint32_t n = 0;
    if (k == "all") {
      count = sim::kCountAll;
    } else if (NumberUpTo(k, 1000000, &n) && n >= 1) {
      count = static_cast<int>(n);
    } else {
      return "err bad count: " + k;
    }
    hasCount = true;
    args.pop_back();
  }

  // Commands that script the next request(s) or call(s).
  auto shot = [&](Shot* s, uint32_t value) {
    s->value = value;
    s->count = count;
    return std::string("ok");
  };
  uint32_t n = 0;
  if (cmd == "status" && args.size() == 2) {
    const auto* name = std::find(std::begin(kSiFunctionNames), std::end(kSiFunctionNames), args[0]);
    if (name == std::end(kSiFunctionNames)) return "err unknown function " + args[0];
    if (!ParseNumber(args[1], &n) || n == 0) return "err status must be a non-zero number";
    return shot(&status_[name - std::begin(kSiFunctionNames)], n);
  }
  if (cmd == "open-fails" && args.empty())
    return shot(&status_[static_cast<int>(SiFunction::kOpen)], USB_STANDIN_OPEN_REFUSED);
  if (cmd == "silence" && args.empty()) return shot(&silence_, 1);
  if (cmd == "zero" && args.empty()) return shot(&zero_, 1);
  if (cmd == "pieces" && args.size() == 1) {
    if (!NumberUpTo(args[0], kMaxPadBytes, &n) || n == 0) return "err bad piece count " + args[0];
    return shot(&pieces_, n);
  }
  if (cmd == "extra" && args.size() == 1) {
    if (!NumberUpTo(args[0], kMaxPadBytes, &n) || n == 0) return "err bad byte count " + args[0];
    return shot(&extra_, n);
  }
  if (cmd == "count-byte" && args.size() == 1) {
    if (!NumberUpTo(args[0], 255, &n)) return "err bad count byte " + args[0];
    return shot(&countByte_, n);
  }
  if (cmd == "overreport" && args.size() == 1) {
    if (!ParseNumber(args[0], &n)) return "err bad byte count " + args[0];
    return shot(&overreport_, n);
  }

  // The rest take no count.
  if (hasCount) return "err count= does not apply to usb " + cmd;
  if (cmd == "stale" && args.size() == 1) {
    if (!NumberUpTo(args[0], kMaxPadBytes, &n) || n == 0) return "err bad byte count " + args[0];
    queue_.insert(queue_.end(), n, kFiller);
    return "ok";
  }
  if (cmd == "stream" && args.size() == 2) {
    uint32_t readMs = 0;
    if (!NumberUpTo(args[0], kMaxPadBytes, &n)) return "err bad byte count " + args[0];
    if (!NumberUpTo(args[1], kMaxReadMs, &readMs)) return "err bad read time " + args[1];
    streamBytes_ = n;
    streamReadMs_ = readMs;
    return "ok";
  }
  if (cmd == "latency" && args.size() == 1) {
    if (!NumberUpTo(args[0], kMaxLatencyMs, &n)) return "err bad latency " + args[0];
    latencyMs_ = n;
    return "ok";
  }
  if (cmd == "log" && args.empty()) {
    std::string out = "ok";
    const char* sep = " ";
    for (const std::string& call : log_) {
      out += sep + call;
      sep = " | ";
    }
    return out;
  }
  if (cmd == "log" && args.size() == 1 && args[0] == "clear") {
    log_.clear();
    return "ok";
  }
  if (cmd == "timeouts" && args.empty()) {
    return "ok " + std::to_string(readTimeoutMs_) + " " + std::to_string(writeTimeoutMs_);
  }
  if (cmd == "open-handles" && args.empty()) return "ok " + std::to_string(handles_.size());
  return "err usage: usb status FUNCTION STATUS | open-fails | pieces K | extra N | "
         "count-byte V | silence | zero | overreport N  [count=K|count=all] | "
         "stale N | stream N MS | latency MS | log [clear] | timeouts | open-handles";
}

}  // namespace usbstandin
}  // namespace velnor

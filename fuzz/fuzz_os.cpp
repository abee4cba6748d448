#include "fuzz_os.h"

#include <algorithm>
#include <cstring>

#include "link/library_state.h"
#include "link/usb_vendor.h"
#include "velnor.h"

namespace velnor::fuzz {

namespace {

using Event = model::UsbEvent;

constexpr size_t kLongestData = 255 + 255;
constexpr size_t kMostPieces = 255;

// A request in serial form as the commands build it.
bool WellFormedRequest(const Bytes& request) {
  return request.size() >= 3 && request[0] == 0x10 && RequestLength(request[2]) == static_cast<int>(request.size());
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

// The functions an exchange needs beyond the device re-open.
bool ExchangeFunctionMissing(const std::set<std::string>& missing) {
  if (missing.empty()) return false;
  for (SiFunction call : {SiFunction::kSetTimeouts, SiFunction::kCheckRXQueue, SiFunction::kRead, SiFunction::kWrite}) {
    if (missing.count(SiFunctionName(call)) != 0) return true;
  }
  return false;
}

// The model's name of each vendor call that an exchange makes, in the order
// of SiFunction (SI_Close is never part of one).
const Event::Kind kEventKinds[] = {Event::kGetNumDevices, Event::kGetProductString, Event::kOpen,
                                   Event::kSetTimeouts,   Event::kCheckQueue,       Event::kRead,
                                   Event::kWrite};

// The serial-form request now in SendBuf, for exchanges that may fail before
// they send it.
Bytes RequestInSendBuf() {
  const int length = RequestLength(SendBuf[2]);
  return SendBuf[0] == 0x10 && length > 0 ? Bytes(SendBuf, SendBuf + length) : Bytes{};
}

}  // namespace

int RequestLength(uint8_t letter) {
  switch (letter) {
    case 'T':
    case 'V':
    case 'A':
    case 'M':
      return 3;
    case 'B':
    case 'a':
    case 'R':
    case 'L':
      return 4;
    case 'S':
      return 5;
    case 'W':
      return 8;
    default:
      return 0;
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

FuzzOs::FuzzOs(Tape& tape) : tape_(tape) {
  recording = false;  // nothing reads the records, and the fuzzers run faster without
  onViolation = Fail;
}

void FuzzOs::SleepMs(int ms) {
  FUZZ_CHECK(ms == 10);  // the serial and USB polls
  ++pollsSinceSerialWrite_;
  FakeOs::SleepMs(ms);
}

std::vector<support::SerialPiece> FuzzOs::SerialReply(const Bytes& request) {
  FUZZ_CHECK(WellFormedRequest(request));
  const std::vector<Piece> honest = reader ? reader(request) : std::vector<Piece>{};
  model::Exchange exchange;
  exchange.link = model::Link::kSerial;
  exchange.request = request;
  exchange.writeMs = nowMs;
  exchange.pollsBefore = pollsSinceSerialWrite_;
  pollsSinceSerialWrite_ = 0;
  std::vector<support::SerialPiece> reply;
  reply.push_back({1, tape_.Data(honest.empty() ? Bytes{} : honest[0].bytes)});
  const int later =
      tape_.Byte(static_cast<uint8_t>(std::min<size_t>(honest.empty() ? 0 : honest.size() - 1, kMostPieces)));
  int poll = 1;
  for (int i = 1; i <= later; ++i) {
    const Piece* h = static_cast<size_t>(i) < honest.size() ? &honest[static_cast<size_t>(i)] : nullptr;
    poll += tape_.Byte(h ? static_cast<uint8_t>(std::min<uint64_t>((h->afterMs + 9) / 10, 255)) : 0);
    reply.push_back({poll, tape_.Data(h ? h->bytes : Bytes{})});
  }
  // What reaches the port after the request: what is still coming of
  // earlier replies, then this reply's pieces, in the order they arrive (of
  // two arriving by the same poll, the earlier reply's first).
  std::vector<support::SerialPiece> arriving = SerialStillComing();
  for (const support::SerialPiece& piece : reply) {
    const auto after = std::upper_bound(arriving.begin(), arriving.end(), piece.atPoll,
                                        [](int at, const support::SerialPiece& p) { return at < p.atPoll; });
    arriving.insert(after, piece);
  }
  for (const support::SerialPiece& piece : arriving) exchange.serial.push_back({piece.atPoll, piece.bytes});
  exchanges.push_back(std::move(exchange));
  return reply;
}

bool FuzzOs::VendorLoads() { return tape_.Byte() == 0; }

int FuzzOs::VendorStatus(SiFunction call) {
  if (call == SiFunction::kClose) return tape_.Byte();
  if (call == SiFunction::kGetNumDevices && UsbMode == 1) {
    // The link is open: this is the first call of an exchange.
    model::Exchange exchange;
    exchange.link = model::Link::kUsb;
    exchange.request = RequestInSendBuf();
    exchange.usbExchangeFunctionMissing = ExchangeFunctionMissing(missingFunctions);
    exchanges.push_back(std::move(exchange));
  }
  const int status = tape_.Byte();
  if (UsbMode == 1 && !exchanges.empty() && exchanges.back().link == model::Link::kUsb) {
    model::UsbEvent event;
    event.kind = kEventKinds[static_cast<int>(call)];
    event.status = status;
    exchanges.back().usb.push_back(std::move(event));
  }
  return status;
}

model::UsbEvent* FuzzOs::UsbEvent() {
  if (UsbMode != 1 || exchanges.empty() || exchanges.back().usb.empty()) return nullptr;
  return &exchanges.back().usb.back();
}

Bytes FuzzOs::ProductText() {
  static const char kHonest[] = "VELNOR USB reader";
  return tape_.Data(Bytes(kHonest, kHonest + sizeof kHonest));
}

Bytes FuzzOs::UsbArrivals() {
  Bytes arriving = tape_.Data(usbHonest_);
  usbHonest_.clear();
  return arriving;
}

uint32_t FuzzOs::UsbReportedWaiting(uint32_t waiting) {
  switch (const uint8_t report = tape_.Byte()) {
    case 0:
      return waiting;
    case 1:
      return 0xFFFFFFFFu;
    case 2:
      return kFrameSize;
    case 3:
      return kFrameSize - 1;
    default:
      return waiting + report;
  }
}

uint32_t FuzzOs::UsbQueueStatus(uint32_t reportedWaiting) {
  const uint8_t status = tape_.Byte();
  const uint32_t queueStatus = status != 0 ? status : (reportedWaiting > 0 ? kSiRxReady : 0);
  if (model::UsbEvent* event = UsbEvent()) {
    event->waiting = reportedWaiting;
    event->queueStatus = queueStatus;
  }
  return queueStatus;
}

uint32_t FuzzOs::UsbReportedRead(const uint8_t* into, uint32_t asked, uint32_t took) {
  const uint8_t report = tape_.Byte();
  const uint32_t got = report == 0 ? took : report == 255 ? 0xFFFFFFFFu : took + report;
  if (model::UsbEvent* event = UsbEvent()) {
    event->asked = asked;
    event->got = got;
    // What the library will take for the bytes read: the destination's
    // first `got` bytes, whatever wrote them.
    if (got <= asked) event->bytes.assign(into, into + got);
    event->replyBuffer.assign(RecvBuf, RecvBuf + kFrameSize);
  }
  return got;
}

void FuzzOs::UsbDeviceReceives(const Bytes& request, int) {
  // USB form: count of the bytes that follow, letter, parameters.
  FUZZ_CHECK(request.size() >= 2 && request[0] == request.size() - 1 &&
             RequestLength(request[1]) == static_cast<int>(request.size()) + 1);
  if (!reader) return;
  Bytes serial = {0x10, SendBuf[0]};
  serial.insert(serial.end(), request.begin() + 1, request.end());
  usbHonest_ = UsbForm(Joined(reader(serial)));
}

Socket FuzzOs::SocketOpen() {
  const Socket socket = FakeOs::SocketOpen();
  model::Exchange exchange;
  exchange.link = model::Link::kNetwork;
  exchange.request = RequestInSendBuf();
  exchanges.push_back(std::move(exchange));
  return socket;
}

void FuzzOs::SocketConnect(Socket socket, uint32_t address, uint16_t port) {
  FUZZ_CHECK(port == 5010);
  FakeOs::SocketConnect(socket, address, port);
}

bool FuzzOs::SocketWaitConnected(Socket socket, int ms) {
  FUZZ_CHECK(ms > 0 && ms <= 1000);
  return FakeOs::SocketWaitConnected(socket, ms);
}

bool FuzzOs::Connects() {
  if (tape_.Byte() != 0) return false;
  exchanges.back().connected = true;
  return true;
}

int FuzzOs::SocketSend(Socket socket, const uint8_t* data, int length) {
  FUZZ_CHECK(length >= 0 && length <= kFrameSize);
  return FakeOs::SocketSend(socket, data, length);
}

int FuzzOs::SendShortBy(const Bytes&) {
  sendShortBy_ = tape_.Byte();
  return sendShortBy_;
}

support::PeerAnswer FuzzOs::AnswerTo(const Bytes& request) {
  std::vector<Piece> honest = reader ? reader(request) : std::vector<Piece>{};
  if (honest.size() > kMostPieces) honest.resize(kMostPieces);
  support::PeerAnswer answer;
  uint64_t carried = 0;  // a piece without bytes only adds its wait to the next
  const int count = tape_.Byte(static_cast<uint8_t>(honest.size()));
  for (int i = 0; i < count; ++i) {
    const Piece* h = static_cast<size_t>(i) < honest.size() ? &honest[static_cast<size_t>(i)] : nullptr;
    const uint8_t delay = tape_.Byte(h ? static_cast<uint8_t>(std::min<uint64_t>(h->afterMs / 10, 255)) : 0);
    Bytes bytes = tape_.Data(h ? h->bytes : Bytes{});
    carried += delay * 10u;
    if (bytes.empty()) continue;
    answer.pieces.push_back({carried, std::move(bytes)});
    carried = 0;
  }
  const uint8_t end = tape_.Byte();
  answer.end = end == 0   ? support::PeerEnd::kStaysSilent
               : end == 1 ? support::PeerEnd::kCloses
                          : support::PeerEnd::kResets;
  model::Exchange& exchange = exchanges.back();
  exchange.request = request;
  exchange.sendShortBy = sendShortBy_;
  uint64_t at = 0;
  for (const Piece& p : answer.pieces) {
    at += p.afterMs;
    exchange.net.push_back({at, p.bytes});
  }
  return answer;
}

int FuzzOs::SocketReceive(Socket socket, uint8_t* into, int capacity, int ms) {
  FUZZ_CHECK(receiving && !peerEnded);
  FUZZ_CHECK(ms > 0 && ms <= 1000);
  // The gathering goes on only while the reply is incomplete.
  FUZZ_CHECK(!model::NetworkReplyWhole(delivered));
  return FakeOs::SocketReceive(socket, into, capacity, ms);
}

void StartSession(FuzzOs& os) {
  UseOsForTesting(&os);
  ResetLibraryForTesting();
}

void EndSession(FuzzOs& os) {
  StopComm();
  // Everything the library took, it gave back.
  FUZZ_CHECK(os.libraryLoads == os.libraryFrees);
  FUZZ_CHECK(!os.serialOpen && os.openSockets == 0 && os.netStarted == 0);
  UseOsForTesting(nullptr);
}

}  // namespace velnor::fuzz

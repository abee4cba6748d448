// reader_model.h - behaviour of one simulated tag reader, independent of any
// transport and of the operating system.
//
// A transport feeds received bytes through a RequestFramer, hands each whole
// request to ReaderModel::Handle and plays back the returned Response. Tests
// and the control server change the reader's state and queue faults that
// distort the next replies.
#ifndef VELNOR_SIM_READER_MODEL_H
#define VELNOR_SIM_READER_MODEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velnor {
namespace sim {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrameStart = 0x10;   // first byte of every request and reply
constexpr uint8_t kBroadcastMac = 255;  // address of the machine number query
constexpr size_t kBlockCount = 244;     // blocks 0..243 per tag
constexpr size_t kBlockSize = 4;
constexpr size_t kUidSize = 8;
constexpr size_t kMaxTags = 31;  // 8 * 31 = 248 still fits the length byte

// Command letters.
constexpr uint8_t kCmdResetNet = 'T';
constexpr uint8_t kCmdControl = 'B';
constexpr uint8_t kCmdVersion = 'V';
constexpr uint8_t kCmdRegister = 'S';
constexpr uint8_t kCmdSetMac = 'a';
constexpr uint8_t kCmdGetMac = 'A';
constexpr uint8_t kCmdRead = 'R';
constexpr uint8_t kCmdWrite = 'W';
constexpr uint8_t kCmdLock = 'L';
constexpr uint8_t kCmdUids = 'M';

// Block read status bytes.
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusLocked = 0x01;
constexpr uint8_t kStatusNoTag = 0x02;
constexpr uint8_t kStatusBadBlock = 0x03;
// First data byte of write and lock replies.
constexpr uint8_t kAck = 'D';
constexpr uint8_t kNak = 'N';

using Uid = std::array<uint8_t, kUidSize>;
using Block = std::array<uint8_t, kBlockSize>;

struct Tag {
  Uid uid{};
  std::array<Block, kBlockCount> blocks{};
  std::array<bool, kBlockCount> locked{};
};

// Everything a reader remembers; ReaderModel::Reset returns to a saved copy.
struct ReaderState {
  uint8_t mac = 1;
  std::string version = "VELNOR-SIM 1.0";
  uint8_t control = 0;                   // last byte received with B
  std::map<uint8_t, uint8_t> registers;  // register byte -> value, from S
  std::vector<Tag> tags;                 // tags[0] answers R, W and L

  static ReaderState Default();  // two tags ...01 and ...02, blocks zero
};

enum class FaultKind {
  kSilence,    // no reply
  kDelay,      // reply after a ms
  kSplit,      // reply in a pieces, b ms apart
  kWrongMac,   // reply byte 1 = a (or own number + 1 when a is not given)
  kMalformed,  // reply byte 0 inverted, so it is never 0x10
  kShort,      // reply cut to its first 2 bytes
  kLong,       // reply padded with filler to a bytes
  kRaw,        // send exactly `raw`
  kRefuse,     // tcp: reset the connection right after accepting it
  kClose,      // tcp: accept and close without data
  kReset,      // tcp: read the request, then reset the connection
  kFlood,      // reply padded to a bytes, sent at once
  kDrip,       // reply one byte at a time, a ms apart
  kNoRead,     // tcp: accept and never read or answer
  kStream,     // bytes sent one at a time every 2 ms for a ms
  kLate,       // reply after a ms in b pieces c ms apart, sent whole even when a new request comes first
};

constexpr int kCountAll = -1;  // a fault that lasts until cleared

struct Fault {
  FaultKind kind = FaultKind::kSilence;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  bool hasA = false;
  Bytes raw;
  int count = 1;  // requests it still applies to, or kCountAll
};

// Parses "KIND [ARGS] [count=K|count=all]", e.g. "split 3 40 count=2" or
// "late 420 2 30".
bool ParseFault(const std::string& text, Fault* fault, std::string* error);
std::string FaultName(FaultKind kind);

// What a connection-based transport does with the connection.
enum class ConnAction {
  kNormal,  // answer as the Response says, then wait for the peer to close
  kRefuse,  // reset at once, before reading
  kClose,   // close without sending anything
  kNoRead,  // keep the connection open without reading or answering
  kReset,   // (after the request) reset without sending anything
};

// One piece of output: wait delayMs after the previous piece, then send.
struct Piece {
  uint32_t delayMs = 0;
  Bytes bytes;
};

// A piece of an earlier reply still to go out, inMs from now.
struct OwedPiece {
  uint32_t inMs = 0;
  Bytes bytes;
};

struct Response {
  Bytes bytes;           // everything to send, in order; empty = no reply
  uint32_t delayMs = 0;  // wait before the first byte
  uint32_t pieces = 1;   // number of pieces the bytes are split into
  uint32_t pauseMs = 0;  // wait between pieces
  ConnAction action = ConnAction::kNormal;
  // The reader finishes this reply even when a new request comes first
  // (fault late), as a real reader does.
  bool late = false;
  // What is still to go out of earlier late replies: a transport that starts
  // this response afresh sends it all the same.
  std::vector<OwedPiece> owed;

  bool Silent() const { return bytes.empty(); }
  // The bytes as timed pieces, the owed ones among them in the order they
  // are due; empty when there is nothing to send.
  std::vector<Piece> Schedule() const;
};

// Splits a byte stream into requests by their command letters. Bytes that
// cannot start a request are dropped until the next 0x10.
class RequestFramer {
 public:
  void Feed(const uint8_t* data, size_t len);
  // Moves the next whole request into *request; false when none is complete.
  bool Next(Bytes* request);
  size_t Buffered() const { return buf_.size(); }
  size_t Dropped() const { return dropped_; }
  void Clear() { buf_.clear(); }

 private:
  Bytes buf_;
  size_t dropped_ = 0;
};

// One request as the reader received it, with what it answered.
struct LogEntry {
  Bytes request;
  Bytes reply;           // empty: no reply (not addressed, or silenced)
  int64_t atMs = 0;      // when it arrived, by the transport's clock
  uint32_t delayMs = 0;  // a delay fault's wait before the reply
  std::string fault;     // the fault that shaped the reply, if any
  // It came while a late reply was still going out: the time since the
  // request that reply answers; -1 when none was.
  int64_t lateSinceMs = -1;
};

class ReaderModel {
 public:
  ReaderModel();

  // Request length for a command letter, 0 when the letter is unknown.
  static size_t RequestLength(uint8_t letter);

  // Processes one request and says what to send back. Every request is
  // logged; only those addressed to this reader are answered, change its
  // state and use up queued faults. A faulted reply still has its effect on
  // the reader (a silenced write has been written).
  // `nowMs` is the transport's clock, for the log and for late replies: the
  // response carries what is still owed of them (Response::owed). A
  // transport without a clock (0) gets a late reply as a delayed one.
  Response Handle(const uint8_t* request, size_t len, int64_t nowMs = 0);
  Response Handle(const Bytes& request, int64_t nowMs = 0) { return Handle(request.data(), request.size(), nowMs); }

  // Called by a connection-based transport for each new connection: uses up
  // a queued refuse, close or no-read fault and returns its action. A late
  // reply stays with its own connection: nothing is owed to the next.
  ConnAction Accept();

  ReaderState& state() { return state_; }
  const ReaderState& state() const { return state_; }
  // The current state becomes the one Reset returns to.
  void MarkStartState() { start_ = state_; }
  // Start state back; faults and log cleared.
  void Reset();

  // Tags in the field. AddTag fails when kMaxTags are present.
  bool AddTag(const Uid& uid);
  void ClearTags() { state_.tags.clear(); }

  void AddFault(const Fault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }
  const std::vector<Fault>& faults() const { return faults_; }

  const std::vector<LogEntry>& log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  // The reply to one request, and the name of the fault that shaped it.
  Response Respond(const uint8_t* request, size_t len, std::string* faultName);
  Bytes Answer(const uint8_t* request);
  bool TakeFault(Fault* fault, bool connectionOnly);

  ReaderState state_;
  ReaderState start_;
  std::vector<Fault> faults_;
  std::vector<LogEntry> log_;
  // Pieces of late replies not yet due, by the transport's clock.
  struct Owed {
    int64_t dueMs;
    Bytes bytes;
    int64_t requestAtMs;  // when the request it answers came
  };
  std::vector<Owed> owed_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_READER_MODEL_H

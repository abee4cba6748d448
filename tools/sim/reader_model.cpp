// reader_model.cpp - reader behaviour: request framing, replies, faults.
#include "reader_model.h"

#include <algorithm>
#include <cstdlib>

#include "hex_text.h"

namespace velnor {
namespace sim {

using tools::FromHex;
using tools::ParseNumber;
using tools::Words;

namespace {

constexpr uint8_t kFiller = 0xA5;
constexpr uint32_t kStreamGapMs = 2;  // well below the host's 10 ms poll
constexpr uint32_t kMaxStreamBytes = 20000;
constexpr uint32_t kMaxPadBytes = 16u << 20;
const uint8_t kNetResetReply[] = {0x0A, 0xFC, 0xFF, 0x85, 0x00};

void PadTo(Bytes* bytes, size_t size) { bytes->resize(size, kFiller); }

bool IsConnectionFault(FaultKind kind) {
  return kind == FaultKind::kRefuse || kind == FaultKind::kClose || kind == FaultKind::kNoRead;
}

// Between the pieces of a late reply, unless given (as for split).
constexpr uint32_t kLatePauseMs = 50;

struct FaultKindInfo {
  const char* name;
  FaultKind kind;
  int minArgs;
  int maxArgs;
  uint32_t defaultA;
  uint32_t defaultB;
};

const FaultKindInfo kFaultKindInfos[] = {
    {"silence", FaultKind::kSilence, 0, 0, 0, 0},     {"delay", FaultKind::kDelay, 1, 1, 0, 0},
    {"split", FaultKind::kSplit, 1, 2, 2, 50},        {"wrong-mac", FaultKind::kWrongMac, 0, 1, 0, 0},
    {"malformed", FaultKind::kMalformed, 0, 0, 0, 0}, {"short", FaultKind::kShort, 0, 0, 0, 0},
    {"long", FaultKind::kLong, 0, 1, 300, 0},         {"raw", FaultKind::kRaw, 1, 1, 0, 0},
    {"refuse", FaultKind::kRefuse, 0, 0, 0, 0},       {"close", FaultKind::kClose, 0, 0, 0, 0},
    {"reset", FaultKind::kReset, 0, 0, 0, 0},         {"flood", FaultKind::kFlood, 0, 1, 65536, 0},
    {"drip", FaultKind::kDrip, 0, 1, 50, 0},          {"no-read", FaultKind::kNoRead, 0, 0, 0, 0},
    {"stream", FaultKind::kStream, 0, 1, 1000, 0},    {"late", FaultKind::kLate, 1, 3, 0, 1},
};

}  // namespace

std::string FaultName(FaultKind kind) {
  for (const FaultKindInfo& info : kFaultKindInfos) {
    if (info.kind == kind) return info.name;
  }
  return "?";
}

bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
  std::vector<std::string> words = Words(text);
  auto fail = [error](const std::string& msg) {
    if (error) *error = msg;
    return false;
  };
  if (words.empty()) return fail("missing fault kind");

  Fault f;
  if (words.back().compare(0, 6, "count=") == 0) {
    std::string count = words.back().substr(6);
    uint32_t k = 0;
    if (count == "all") {
      f.count = kCountAll;
    } else if (ParseNumber(count, &k) && k >= 1 && k <= 1000000) {
      f.count = static_cast<int>(k);
    } else {
      return fail("bad count: " + count);
    }
    words.pop_back();
    if (words.empty()) return fail("missing fault kind");
  }

  const FaultKindInfo* info = nullptr;
  for (const FaultKindInfo& s : kFaultKindInfos) {
    if (words[0] == s.name) info = &s;
  }
  if (!info) return fail("unknown fault kind: " + words[0]);
  int args = static_cast<int>(words.size()) - 1;
  if (args < info->minArgs || args > info->maxArgs) {
    return fail("wrong number of arguments for " + words[0]);
  }
  f.kind = info->kind;
  f.a = info->defaultA;
  f.b = info->defaultB;
  f.c = kLatePauseMs;
  if (f.kind == FaultKind::kRaw) {
    if (!FromHex(words[1], &f.raw) || f.raw.empty()) return fail("bad hex: " + words[1]);
  } else {
    if (args >= 1) {
      if (!ParseNumber(words[1], &f.a)) return fail("bad number: " + words[1]);
      f.hasA = true;
    }
    if (args >= 2 && !ParseNumber(words[2], &f.b)) return fail("bad number: " + words[2]);
    if (args >= 3 && !ParseNumber(words[3], &f.c)) return fail("bad number: " + words[3]);
  }
  if (f.kind == FaultKind::kSplit && f.a < 1) return fail("split needs at least 1 piece");
  if (f.kind == FaultKind::kLate && f.b < 1) return fail("late needs at least 1 piece");
  if (f.kind == FaultKind::kWrongMac && f.a > 255) return fail("machine number above 255");
  if ((f.kind == FaultKind::kLong || f.kind == FaultKind::kFlood) && (f.a < 1 || f.a > kMaxPadBytes)) {
    return fail("size out of range");
  }
  *fault = f;
  return true;
}

namespace {

// The reply's own bytes as timed pieces.
std::vector<Piece> Split(const Response& r) {
  std::vector<Piece> out;
  if (r.bytes.empty()) return out;
  size_t count = std::max<size_t>(1, std::min<size_t>(r.pieces, r.bytes.size()));
  size_t base = r.bytes.size() / count;
  size_t extra = r.bytes.size() % count;  // the first `extra` pieces get one more
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t n = base + (i < extra ? 1 : 0);
    Piece p;
    p.delayMs = i == 0 ? r.delayMs : r.pauseMs;
    p.bytes.assign(r.bytes.begin() + pos, r.bytes.begin() + pos + n);
    pos += n;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::vector<Piece> Response::Schedule() const {
  std::vector<Piece> own = Split(*this);
  if (owed.empty()) return own;
  // Both on one timeline from now; an owed piece goes before one of this
  // reply that is due at the same time, as the reader was sending it first.
  std::vector<OwedPiece> all(owed);
  uint32_t at = 0;
  for (Piece& p : own) {
    at += p.delayMs;
    all.push_back(OwedPiece{at, std::move(p.bytes)});
  }
  std::stable_sort(all.begin(), all.end(), [](const OwedPiece& x, const OwedPiece& y) { return x.inMs < y.inMs; });
  std::vector<Piece> out;
  uint32_t previous = 0;
  for (OwedPiece& p : all) {
    out.push_back(Piece{p.inMs - previous, std::move(p.bytes)});
    previous = p.inMs;
  }
  return out;
}

void RequestFramer::Feed(const uint8_t* data, size_t len) { buf_.insert(buf_.end(), data, data + len); }

bool RequestFramer::Next(Bytes* request) {
  size_t start = 0;
  bool found = false;
  size_t need = 0;
  while (start < buf_.size()) {
    if (buf_[start] != kFrameStart) {
      ++start;
      continue;
    }
    if (buf_.size() - start < 3) break;  // letter not here yet
    need = ReaderModel::RequestLength(buf_[start + 2]);
    if (need == 0) {
      ++start;  // not a request after all: look for the next 0x10
      continue;
    }
    found = buf_.size() - start >= need;
    break;
  }
  dropped_ += start;
  buf_.erase(buf_.begin(), buf_.begin() + start);
  if (!found) return false;
  request->assign(buf_.begin(), buf_.begin() + need);
  buf_.erase(buf_.begin(), buf_.begin() + need);
  return true;
}

ReaderState ReaderState::Default() {
  ReaderState s;
  for (uint8_t last = 1; last <= 2; ++last) {
    Tag tag;
    tag.uid = Uid{0xE0, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, last};
    s.tags.push_back(tag);
  }
  return s;
}

ReaderModel::ReaderModel() : state_(ReaderState::Default()), start_(state_) {}

size_t ReaderModel::RequestLength(uint8_t letter) {
  switch (letter) {
    case kCmdResetNet:
      return 3;
    case kCmdControl:
      return 4;
    case kCmdVersion:
      return 3;
    case kCmdRegister:
      return 5;
    case kCmdSetMac:
      return 4;
    case kCmdGetMac:
      return 3;
    case kCmdRead:
      return 4;
    case kCmdWrite:
      return 8;
    case kCmdLock:
      return 4;
    case kCmdUids:
      return 3;
    default:
      return 0;
  }
}

void ReaderModel::Reset() {
  state_ = start_;
  faults_.clear();
  log_.clear();
  owed_.clear();
}

bool ReaderModel::AddTag(const Uid& uid) {
  if (state_.tags.size() >= kMaxTags) return false;
  Tag tag;
  tag.uid = uid;
  state_.tags.push_back(tag);
  return true;
}

bool ReaderModel::TakeFault(Fault* fault, bool connectionOnly) {
  if (faults_.empty()) return false;
  Fault& head = faults_.front();
  if (connectionOnly && !IsConnectionFault(head.kind)) return false;
  *fault = head;
  if (head.count != kCountAll && --head.count <= 0) faults_.erase(faults_.begin());
  return true;
}

ConnAction ReaderModel::Accept() {
  owed_.clear();
  Fault f;
  if (!TakeFault(&f, true)) return ConnAction::kNormal;
  switch (f.kind) {
    case FaultKind::kRefuse:
      return ConnAction::kRefuse;
    case FaultKind::kClose:
      return ConnAction::kClose;
    default:
      return ConnAction::kNoRead;
  }
}

// The reply frame in serial form (or the fixed network reset answer), after
// applying the request to the reader.
Bytes ReaderModel::Answer(const uint8_t* req) {
  const uint8_t letter = req[2];
  const uint8_t replyMac = state_.mac;
  Bytes data;
  Tag* tag = state_.tags.empty() ? nullptr : &state_.tags.front();
  switch (letter) {
    case kCmdResetNet:
      return Bytes(std::begin(kNetResetReply), std::end(kNetResetReply));
    case kCmdControl:
      state_.control = req[3];
      data = {state_.control};
      break;
    case kCmdVersion:
      data.assign(state_.version.begin(), state_.version.end());
      break;
    case kCmdRegister:
      state_.registers[req[3]] = req[4];
      data = {req[3], req[4]};
      break;
    case kCmdSetMac:
      // The reply still comes from the old number.
      state_.mac = req[3];
      data = {state_.mac};
      break;
    case kCmdGetMac:
      // The number is also the third data byte, where the USB form carries it.
      data = {state_.mac, 0x00, state_.mac};
      break;
    case kCmdUids:
      for (const Tag& t : state_.tags) data.insert(data.end(), t.uid.begin(), t.uid.end());
      break;
    case kCmdRead: {
      const uint8_t block = req[3];
      if (!tag) {
        data = {kStatusNoTag, 0, 0, 0, 0};
      } else if (block >= kBlockCount) {
        data = {kStatusBadBlock, 0, 0, 0, 0};
      } else {
        data = {tag->locked[block] ? kStatusLocked : kStatusOk};
        data.insert(data.end(), tag->blocks[block].begin(), tag->blocks[block].end());
      }
      break;
    }
    case kCmdWrite: {
      const uint8_t block = req[3];
      bool ok = tag && block < kBlockCount && !tag->locked[block];
      if (ok) std::copy(req + 4, req + 8, tag->blocks[block].begin());
      data = {ok ? kAck : kNak, block, 0, 0};
      break;
    }
    case kCmdLock: {
      const uint8_t block = req[3];
      bool ok = tag && block < kBlockCount;
      if (ok) tag->locked[block] = true;
      data = {ok ? kAck : kNak, block, 0, 0};
      break;
    }
    default:
      return Bytes();
  }
  Bytes reply = {kFrameStart, replyMac, static_cast<uint8_t>(data.size())};
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

Response ReaderModel::Handle(const uint8_t* request, size_t len, int64_t nowMs) {
  LogEntry entry;
  entry.request.assign(request, request + len);
  entry.atMs = nowMs;
  // What is due by now has gone out; the rest is still owed.
  owed_.erase(std::remove_if(owed_.begin(), owed_.end(), [nowMs](const Owed& o) { return o.dueMs <= nowMs; }),
              owed_.end());
  Response r = Respond(request, len, &entry.fault);
  for (const Owed& o : owed_) {
    r.owed.push_back(OwedPiece{static_cast<uint32_t>(o.dueMs - nowMs), o.bytes});
    const int64_t since = nowMs - o.requestAtMs;
    if (entry.lateSinceMs < 0 || since > entry.lateSinceMs) entry.lateSinceMs = since;
  }
  if (r.late && nowMs > 0) {
    int64_t due = nowMs;
    for (Piece& p : Split(r)) {
      due += p.delayMs;
      owed_.push_back(Owed{due, std::move(p.bytes), nowMs});
    }
  }
  entry.reply = r.bytes;
  entry.delayMs = r.delayMs;
  log_.push_back(std::move(entry));
  return r;
}

Response ReaderModel::Respond(const uint8_t* request, size_t len, std::string* faultName) {
  Response r;
  if (len < 3 || request[0] != kFrameStart) return r;
  const uint8_t letter = request[2];
  const size_t need = RequestLength(letter);
  if (need == 0 || len < need) return r;
  const uint8_t mac = request[1];
  const bool addressed = mac == state_.mac || (letter == kCmdGetMac && mac == kBroadcastMac);
  if (!addressed) return r;

  r.bytes = Answer(request);
  Fault f;
  if (!TakeFault(&f, false)) return r;
  *faultName = FaultName(f.kind);
  switch (f.kind) {
    case FaultKind::kSilence:
    case FaultKind::kRefuse:
    case FaultKind::kClose:
    case FaultKind::kNoRead:
      r.bytes.clear();
      break;
    case FaultKind::kReset:
      r.bytes.clear();
      r.action = ConnAction::kReset;
      break;
    case FaultKind::kDelay:
      r.delayMs = f.a;
      break;
    case FaultKind::kSplit:
      r.pieces = f.a;
      r.pauseMs = f.b;
      break;
    case FaultKind::kLate:
      r.delayMs = f.a;
      r.pieces = f.b;
      r.pauseMs = f.c;
      r.late = true;
      break;
    case FaultKind::kWrongMac:
      r.bytes[1] = f.hasA ? static_cast<uint8_t>(f.a) : static_cast<uint8_t>(r.bytes[1] + 1);
      break;
    case FaultKind::kMalformed:
      r.bytes[0] ^= 0xFF;
      break;
    case FaultKind::kShort:
      r.bytes.resize(2);
      break;
    case FaultKind::kLong:
    case FaultKind::kFlood:
      PadTo(&r.bytes, f.a);
      break;
    case FaultKind::kRaw:
      r.bytes = f.raw;
      break;
    case FaultKind::kDrip:
      r.pieces = static_cast<uint32_t>(r.bytes.size());
      r.pauseMs = f.a;
      break;
    case FaultKind::kStream: {
      uint32_t n = std::min(kMaxStreamBytes, std::max<uint32_t>(1, f.a / kStreamGapMs));
      if (n > r.bytes.size()) PadTo(&r.bytes, n);
      r.pieces = static_cast<uint32_t>(r.bytes.size());
      r.pauseMs = kStreamGapMs;
      break;
    }
  }
  return r;
}

}  // namespace sim
}  // namespace velnor

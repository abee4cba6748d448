// control_session.cpp - line splitting and replies of one control client.
#include "control_session.h"

#include <cstring>

namespace velnor {
namespace sim {

void LineSplitter::Feed(const char* data, size_t len) {
  if (discarding_) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', len));
    if (nl == nullptr) return;
    discarding_ = false;
    len -= static_cast<size_t>(nl + 1 - data);
    data = nl + 1;
  }
  if (start_ > 0) {
    moved_ += buf_.size() - start_;
    buf_.erase(0, start_);
    start_ = 0;
  }
  buf_.append(data, len);
}

LineSplitter::Result LineSplitter::Next(std::string* line) {
  size_t nl = buf_.find('\n', start_ + scanned_);
  if (nl == std::string::npos) {
    scanned_ = buf_.size() - start_;
    if (scanned_ <= maxLine_) return Result::kNone;
    // Too long already, its newline still to come: drop what is here and
    // the rest as it arrives.
    buf_.clear();
    start_ = scanned_ = 0;
    discarding_ = true;
    return Result::kTooLong;
  }
  size_t begin = start_;
  size_t len = nl - begin;
  start_ = nl + 1;
  scanned_ = 0;
  if (len > maxLine_) return Result::kTooLong;
  if (len > 0 && buf_[nl - 1] == '\r') --len;
  line->assign(buf_, begin, len);
  return Result::kLine;
}

bool ControlSession::Receive(const char* data, size_t len) {
  lines_.Feed(data, len);
  std::string line;
  for (;;) {
    LineSplitter::Result r = lines_.Next(&line);
    if (r == LineSplitter::Result::kNone) return true;
    if (r == LineSplitter::Result::kLine && line.find_first_not_of(" \t") == std::string::npos) continue;
    if (PendingSize() > maxUnread_) return false;
    Reply(r == LineSplitter::Result::kTooLong ? "err line too long" : handler_(line));
  }
}

void ControlSession::Reply(const std::string& text) {
  if (sent_ == out_.size()) {
    out_.clear();
    sent_ = 0;
  } else if (sent_ > out_.size() / 2) {
    out_.erase(0, sent_);  // at most as many bytes as have been sent since the last time
    sent_ = 0;
  }
  out_ += text;
  out_ += '\n';
}

void ControlSession::Sent(size_t n) { sent_ += n; }

}  // namespace sim
}  // namespace velnor

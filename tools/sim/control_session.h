// control_session.h - one control client's conversation, without sockets:
// its input split into lines, each line answered, and the replies it has not
// read yet. The control server feeds it what arrives and sends what it
// holds.
#ifndef VELNOR_SIM_CONTROL_SESSION_H
#define VELNOR_SIM_CONTROL_SESSION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velnor {
namespace sim {

constexpr size_t kMaxControlLine = 64 * 1024;  // longer lines are refused
// Beyond this, a client that sends more is dropped. Above the 2.4 MiB of
// replies that 4 MiB of piped "ping" lines get, so such a client is never
// dropped however slowly it reads.
constexpr size_t kMaxUnreadReplies = 4 * 1024 * 1024;

// Splits a byte stream into lines. Consumed lines are skipped by an offset,
// not erased one by one; the partial line at the end moves to the front once
// per Feed, so every byte is scanned and moved at most once.
class LineSplitter {
 public:
  explicit LineSplitter(size_t maxLine) : maxLine_(maxLine) {}

  enum class Result { kNone, kLine, kTooLong };

  void Feed(const char* data, size_t len);
  // kLine: the next line, without its newline and a trailing \r.
  // kTooLong: a line longer than maxLine, reported once; all of it is
  // dropped up to its newline, including bytes still to come.
  // kNone: no whole line is waiting.
  Result Next(std::string* line);

  size_t Buffered() const { return buf_.size() - start_; }
  // Bytes moved to the front so far; never more than were fed.
  uint64_t bytes_moved() const { return moved_; }

 private:
  std::string buf_;
  size_t start_ = 0;         // first byte not consumed yet
  size_t scanned_ = 0;       // bytes from start_ known to hold no newline
  bool discarding_ = false;  // inside a refused line, until its newline
  size_t maxLine_;
  uint64_t moved_ = 0;
};

class ControlSession {
 public:
  // Turns one command line into one reply line (both without newline).
  using Handler = std::function<std::string(const std::string&)>;

  explicit ControlSession(Handler handler, size_t maxLine = kMaxControlLine, size_t maxUnread = kMaxUnreadReplies)
      : handler_(std::move(handler)), lines_(maxLine), maxUnread_(maxUnread) {}

  // Takes received bytes and answers each whole line in them: blank lines
  // get no reply, a line that is too long gets "err line too long". False
  // when the client must be dropped: it sent another command while more than
  // maxUnread bytes of replies were waiting for it (that command does not run).
  bool Receive(const char* data, size_t len);

  // Replies not sent yet.
  const char* Pending() const { return out_.data() + sent_; }
  size_t PendingSize() const { return out_.size() - sent_; }
  void Sent(size_t n);

  const LineSplitter& lines() const { return lines_; }

 private:
  void Reply(const std::string& text);

  Handler handler_;
  LineSplitter lines_;
  size_t maxUnread_;
  std::string out_;
  size_t sent_ = 0;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_CONTROL_SESSION_H

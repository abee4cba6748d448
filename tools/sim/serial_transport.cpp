// serial_transport.cpp - pty endpoint.
#include "serial_transport.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace velnor {
namespace sim {

namespace {
// A partial request left alone this long is dropped, so bytes of an abandoned
// request cannot swallow the start of the next one.
constexpr int64_t kPartialTimeoutMs = 200;
constexpr int64_t kErrorBackoffMs = 50;

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void WaitingCountWatch::Sample(int count, int64_t before, int64_t after) {
  if (count != count_) {
    if (count_ > 0) longest_ = std::max(longest_, after - std::max(since_, windowStart_));
    since_ = lastBefore_;
    count_ = count;
  }
  lastBefore_ = before;
}

void WaitingCountWatch::Clear(int64_t now) {
  windowStart_ = now;
  longest_ = 0;
}

int64_t WaitingCountWatch::LongestStill(int64_t after) const {
  if (count_ <= 0) return longest_;
  return std::max(longest_, after - std::max(since_, windowStart_));
}

SerialEndpoint::~SerialEndpoint() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool SerialEndpoint::Open(std::string* error) {
  termios raw;
  std::memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  cfsetispeed(&raw, B19200);
  cfsetospeed(&raw, B19200);
  raw.c_cflag |= CLOCAL | CREAD;
  char path[256] = {0};
  // The slave starts out raw, so nothing the host sends is echoed or edited.
  if (openpty(&master_, &slave_, path, &raw, nullptr) != 0) {
    *error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  tcsetattr(slave_, TCSANOW, &raw);
  slavePath_ = path;
  SetNonBlocking(master_);
  SetCloseOnExec(master_);
  SetCloseOnExec(slave_);
  return true;
}

bool SerialEndpoint::Matches(const std::string& name) const {
  return strcasecmp(name.c_str(), name_.c_str()) == 0;
}

std::string SerialEndpoint::Describe() const {
  return "serial " + name_ + " " + slavePath_ + " mac=" + std::to_string(reader_.state().mac);
}

void SerialEndpoint::Collect(PollSet& set, int64_t now) {
  if (master_ < 0 || now < quietUntil_) return;
  set.Add(this, 0, master_, static_cast<short>(POLLIN | (out_.WantWrite() ? POLLOUT : 0)));
}

void SerialEndpoint::ReadInput(int64_t now) {
  uint8_t buf[512];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      framer_.Feed(buf, static_cast<size_t>(n));
      lastInput_ = now;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) quietUntil_ = now + kErrorBackoffMs;
    break;
  }
  Bytes request;
  while (framer_.Next(&request)) {
    // A new request ends whatever the reader was still sending.
    out_.Start(reader_.Handle(request).Schedule(), now);
  }
}

void SerialEndpoint::OnEvent(uint64_t, short revents, int64_t now) {
  if (revents & POLLIN) {
    ReadInput(now);
  } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    quietUntil_ = now + kErrorBackoffMs;
  }
}

void SerialEndpoint::OnTick(int64_t now) {
  if (quietUntil_ != 0 && now >= quietUntil_) quietUntil_ = 0;
  if (framer_.Buffered() > 0 && now - lastInput_ >= kPartialTimeoutMs) framer_.Clear();
  if (!out_.Pump(master_, now, false)) out_.Clear();
  WatchWaitingCount();
}

void SerialEndpoint::WatchWaitingCount() {
  if (slave_ < 0) return;
  int count = 0;
  const int64_t before = NowUs();
  if (ioctl(slave_, FIONREAD, &count) != 0) return;
  watch_.Sample(count, before, NowUs());
}

std::string SerialEndpoint::Output(const std::string& args, int64_t) {
  WatchWaitingCount();
  if (args == "clear") {
    watch_.Clear(NowUs());
    return "ok";
  }
  if (!args.empty()) return "err usage: output EP [clear]";
  // Whole milliseconds, rounded up, so the figure stays an upper bound.
  const int64_t stillMs = (watch_.LongestStill(NowUs()) + 999) / 1000;
  return std::string("ok ") + (out_.Idle() ? "idle" : "sending") + " still=" + std::to_string(stillMs);
}

int64_t SerialEndpoint::Deadline() const {
  int64_t d = out_.NextDue();
  if (framer_.Buffered() > 0) {
    int64_t expire = lastInput_ + kPartialTimeoutMs;
    if (d < 0 || expire < d) d = expire;
  }
  if (quietUntil_ != 0 && (d < 0 || quietUntil_ < d)) d = quietUntil_;
  return d;
}

}  // namespace sim
}  // namespace velnor

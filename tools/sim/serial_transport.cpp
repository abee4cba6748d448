// serial_transport.cpp - pty endpoint.
#include "serial_transport.h"

#include <fcntl.h>
#include <pty.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace velnor {
namespace sim {

namespace {

// A partial request left alone this long is dropped, so bytes of an abandoned
// request cannot swallow the start of the next one.
constexpr int64_t kPartialTimeoutMs = 200;
constexpr int64_t kErrorBackoffMs = 50;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// How long the count of bytes waiting at the host stood unchanged and
// non-zero, from samples of that count. Each figure is an upper bound: the
// count may have changed right after the sample before its first sighting
// and right before the sample that saw it change, so a host that polls the
// count every 10 ms can have seen it settle only when the figure reaches 10.
class WaitingCountWatch {
 public:
  // A sample taken between `before` and `after` (microseconds).
  void Sample(int count, int64_t before, int64_t after) {
    if (count != count_) {
      if (count_ > 0) longest_ = std::max(longest_, after - std::max(since_, windowStart_));
      since_ = lastBefore_;
      count_ = count;
    }
    lastBefore_ = before;
  }
  // Counts stillness from `now` on only.
  void Clear(int64_t now) {
    windowStart_ = now;
    longest_ = 0;
  }
  // The longest still stretch since Clear, the ongoing one up to `after`
  // included, in microseconds.
  int64_t LongestStill(int64_t after) const {
    if (count_ <= 0) return longest_;
    return std::max(longest_, after - std::max(since_, windowStart_));
  }

 private:
  int count_ = 0;
  int64_t lastBefore_ = 0;  // start of the latest sample
  int64_t since_ = 0;       // the current count appeared after this
  int64_t windowStart_ = 0;
  int64_t longest_ = 0;
};

class SerialEndpoint : public Endpoint {
 public:
  explicit SerialEndpoint(std::string name) : name_(std::move(name)) {}
  ~SerialEndpoint() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool Open(std::string* error);

  std::string Name() const override { return name_; }
  bool Matches(const std::string& name) const override { return strcasecmp(name.c_str(), name_.c_str()) == 0; }
  std::string Describe() const override {
    return "serial " + name_ + " " + slavePath_ + " mac=" + std::to_string(reader_.state().mac);
  }
  std::vector<std::pair<std::string, std::string>> Exports() const override {
    return {{"VELNOR_" + Upper(name_), slavePath_}};
  }

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short got, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override;

  // "output EP [clear]": whether a reply is still being sent, and how long
  // the host's count of waiting bytes stood still (see WaitingCountWatch).
  std::string Output(const std::string& args) override;

 private:
  void ReadInput(int64_t now);
  bool Pump(int64_t now);
  // Samples the count of bytes waiting at the slave, as the host sees it.
  void WatchWaitingCount();

  std::string name_;
  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up
  RequestFramer framer_;
  Outbox out_;
  int64_t lastInput_ = 0;
  int64_t quietUntil_ = 0;  // back-off after a read error, to avoid spinning
  WaitingCountWatch watch_;
};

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
  MakeNonBlockingAndPrivate(master_);
  fcntl(slave_, F_SETFD, fcntl(slave_, F_GETFD, 0) | FD_CLOEXEC);
  return true;
}

void SerialEndpoint::Collect(PollSet& set, int64_t now) {
  if (master_ < 0 || now < quietUntil_) return;
  set.Add(this, 0, master_, static_cast<short>(kReadable | (out_.WantWrite() ? kWritable : 0)));
}

bool SerialEndpoint::Pump(int64_t now) {
  return out_.Pump(now, [this](const uint8_t* data, size_t len) -> long {
    for (;;) {
      ssize_t n = write(master_, data, len);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
  });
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

void SerialEndpoint::OnEvent(uint64_t, short got, int64_t now) {
  if (got & kReadable) {
    ReadInput(now);
  } else if (got & kBroken) {
    quietUntil_ = now + kErrorBackoffMs;
  }
}

void SerialEndpoint::OnTick(int64_t now) {
  if (quietUntil_ != 0 && now >= quietUntil_) quietUntil_ = 0;
  if (framer_.Buffered() > 0 && now - lastInput_ >= kPartialTimeoutMs) framer_.Clear();
  if (!Pump(now)) out_.Clear();
  WatchWaitingCount();
}

void SerialEndpoint::WatchWaitingCount() {
  if (slave_ < 0) return;
  int count = 0;
  const int64_t before = NowUs();
  if (ioctl(slave_, FIONREAD, &count) != 0) return;
  watch_.Sample(count, before, NowUs());
}

std::string SerialEndpoint::Output(const std::string& args) {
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

}  // namespace

std::unique_ptr<Endpoint> OpenSerialEndpoint(const std::string& name, std::string* error) {
  auto endpoint = std::make_unique<SerialEndpoint>(name);
  if (!endpoint->Open(error)) return nullptr;
  return endpoint;
}

}  // namespace sim
}  // namespace velnor

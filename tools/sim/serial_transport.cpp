// serial_transport.cpp - a reader on a serial port (serial_port.h): request
// framing, timed replies and what the host saw of them, the same on every
// platform.
#include "serial_transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "serial_port.h"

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
  SerialEndpoint(std::string name, std::unique_ptr<SerialPort> port) : name_(std::move(name)), port_(std::move(port)) {}

  std::string Name() const override { return name_; }
  bool Matches(const std::string& name) const override { return Upper(name) == Upper(name_); }
  std::string Describe() const override {
    const std::string device = port_->HostDevice();
    return "serial " + name_ + (device.empty() ? "" : " " + device) + " mac=" + std::to_string(reader_.state().mac);
  }
  std::vector<std::pair<std::string, std::string>> Exports() const override {
    const std::string device = port_->HostDevice();
    if (device.empty()) return {};
    return {{"VELNOR_" + Upper(name_), device}};
  }

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short got, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override;

  // "output EP [clear]": whether a reply is still being sent, and how long
  // the host's count of waiting bytes stood still (see WaitingCountWatch)
  // where this end can see that count.
  std::string Output(const std::string& args) override;

 private:
  bool Waitable() const { return port_->WaitDescriptor() != kNoDescriptor; }
  void ReadInput(int64_t now);
  bool Pump(int64_t now);
  // Samples the count of bytes waiting at the host's end.
  void WatchWaitingCount();

  std::string name_;
  std::unique_ptr<SerialPort> port_;
  RequestFramer framer_;
  Outbox out_;
  int64_t lastInput_ = 0;
  int64_t lastTick_ = 0;
  int64_t quietUntil_ = 0;  // back-off after a read error, to avoid spinning
  WaitingCountWatch watch_;
};

void SerialEndpoint::Collect(PollSet& set, int64_t now) {
  if (!Waitable() || now < quietUntil_) return;
  set.Add(this, 0, port_->WaitDescriptor(), static_cast<short>(kReadable | (out_.WantWrite() ? kWritable : 0)));
}

bool SerialEndpoint::Pump(int64_t now) {
  return out_.Pump(now, [this](const uint8_t* data, size_t len) { return port_->WriteSome(data, len); });
}

void SerialEndpoint::ReadInput(int64_t now) {
  uint8_t buf[512];
  for (;;) {
    const long n = port_->ReadSome(buf, sizeof buf);
    if (n > 0) {
      framer_.Feed(buf, static_cast<size_t>(n));
      lastInput_ = now;
      continue;
    }
    if (n == kFailed) quietUntil_ = now + kErrorBackoffMs;
    break;
  }
  Bytes request;
  while (framer_.Next(&request)) {
    // A new request ends whatever the reader was still sending.
    out_.Start(reader_.Handle(request, now).Schedule(), now);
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
  // A port the loop cannot wait on is read here, at every round.
  if (!Waitable() && quietUntil_ == 0) ReadInput(now);
  lastTick_ = now;
  if (framer_.Buffered() > 0 && now - lastInput_ >= kPartialTimeoutMs) framer_.Clear();
  if (!Pump(now)) out_.Clear();
  WatchWaitingCount();
}

void SerialEndpoint::WatchWaitingCount() {
  const int64_t before = NowUs();
  const int count = port_->HostWaitingCount();
  if (count >= 0) watch_.Sample(count, before, NowUs());
}

std::string SerialEndpoint::Output(const std::string& args) {
  WatchWaitingCount();
  if (args == "clear") {
    watch_.Clear(NowUs());
    return "ok";
  }
  if (!args.empty()) return "err usage: output EP [clear]";
  std::string reply = std::string("ok ") + (out_.Idle() && !port_->Sending() ? "idle" : "sending");
  if (port_->HostWaitingCount() < 0) return reply;
  // Whole milliseconds, rounded up, so the figure stays an upper bound.
  const int64_t stillMs = (watch_.LongestStill(NowUs()) + 999) / 1000;
  return reply + " still=" + std::to_string(stillMs);
}

int64_t SerialEndpoint::Deadline() const {
  int64_t d = out_.NextDue();
  if (framer_.Buffered() > 0) {
    int64_t expire = lastInput_ + kPartialTimeoutMs;
    if (d < 0 || expire < d) d = expire;
  }
  if (quietUntil_ != 0 && (d < 0 || quietUntil_ < d)) d = quietUntil_;
  if (!Waitable() && quietUntil_ == 0) {
    const int64_t look = lastTick_ + kUnwaitablePortPollMs;
    if (d < 0 || look < d) d = look;
  }
  return d;
}

}  // namespace

std::unique_ptr<Endpoint> OpenSerialEndpoint(const std::string& name, std::string* error) {
  std::unique_ptr<SerialPort> port = OpenSerialPort(name, error);
  if (!port) return nullptr;
  return std::make_unique<SerialEndpoint>(name, std::move(port));
}

}  // namespace sim
}  // namespace velnor
